// What an instruction does to the GPRs and FPRs, for the golden run's
// liveness: the instruction table's read and write columns
// (insn_registers.hpp) as the three sets a campaign needs. A register that
// the rest of a run surely writes before it reads it, or never reads, is
// dead: its value cannot change what the run does.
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

// The effect of one instruction word that runs to its end (one that faults
// ends the run). A word that is no instruction reads every register.
RegisterEffect register_effect(std::uint32_t word);

}  // namespace campaign
