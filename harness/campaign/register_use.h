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
  RegisterSet& operator|=(const RegisterSet& other) {
    gpr |= other.gpr;
    fpr |= other.fpr;
    return *this;
  }
};

// Every register for a word that is no instruction.
RegisterSet registers_named(std::uint32_t word);

}  // namespace campaign
