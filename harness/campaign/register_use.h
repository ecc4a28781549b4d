// The registers an instruction may touch, over-approximated from its
// decoded fields: every register field it has, whatever the form makes of
// it, plus the registers some instructions use without naming them (load
// and store multiple, the string instructions, sc). A register outside this
// set of every instruction a run executes from some point on is never read
// there, so its value cannot change what the run does.
#pragma once

#include <cstdint>

namespace campaign {

struct RegisterSet {
  std::uint32_t gpr = 0, fpr = 0;  // bit r: register r
  bool empty() const { return !gpr && !fpr; }
  bool meets(const RegisterSet& other) const { return (gpr & other.gpr) || (fpr & other.fpr); }
  RegisterSet& operator|=(const RegisterSet& other) {
    gpr |= other.gpr;
    fpr |= other.fpr;
    return *this;
  }
};

// Every register for a word that is no instruction.
RegisterSet registers_named(std::uint32_t word);

// What a piece of code does to the registers: the ones it may read before
// it writes them, the ones it surely writes (so that what they held before
// it no longer matters), and every one it may read or write at all.
struct RegisterEffect {
  RegisterSet reads, kills, touches;
  // This code, then `next`.
  RegisterEffect then(const RegisterEffect& next) const {
    RegisterEffect both = *this;
    both.reads.gpr |= next.reads.gpr & ~kills.gpr;
    both.reads.fpr |= next.reads.fpr & ~kills.fpr;
    both.kills |= next.kills;
    both.touches |= next.touches;
    return both;
  }
};

// The effect of one instruction word.
RegisterEffect register_effect(std::uint32_t word);

}  // namespace campaign
