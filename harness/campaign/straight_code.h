// The straight stretches of a program's code: from one pc up to the first
// instruction that may branch (or kMaxLength words), decoded once, with
// what the whole stretch reads and kills. A golden run stepped one stretch
// at a time still knows the register effect of every instruction it ran,
// at a fraction of the cost of stepping one instruction at a time.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "machine.hpp"
#include "register_use.h"

namespace campaign {

class StraightCode {
 public:
  static constexpr unsigned kMaxLength = 256;

  struct Stretch {
    std::vector<std::uint32_t> words;
    std::vector<RegisterEffect> effects;  // one per word
    RegisterEffect whole;                 // of all the words, in order
    bool immutable = false;               // in memory the guest cannot write
  };

  explicit StraightCode(ppcsim::Machine& m) : m_(m) {}

  // The stretch that starts at pc, as the code is now; one word long for a
  // word that cannot be read or is no instruction (it faults).
  const Stretch& at(std::uint32_t pc);
  // The effect of the first n words of s.
  static RegisterEffect prefix(const Stretch& s, std::size_t n);

 private:
  Stretch read(std::uint32_t pc) const;
  bool unchanged(std::uint32_t pc, const Stretch& s) const;

  ppcsim::Machine& m_;
  std::unordered_map<std::uint32_t, Stretch> stretches_;
};

}  // namespace campaign
