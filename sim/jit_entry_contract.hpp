// A CR field carried across a chained jump still pending: the compare it
// is made of (which field, signed or not, the two values as guest
// registers, saved words of Context::cr_operands or an immediate) becomes
// the target's entry contract. The translator makes a version of the
// target's block for each contract it is reached with; that version starts
// with the field pending, so where the target sets the field again before
// anything can see it, no jump on the way builds it. Only chained jumps
// enter such a version (the block table and the dispatcher enter the usual
// block, with the CR stored); its ways out, faults and stops build the
// field from the compare as any pending field. The same table keeps the
// versions a block's FPSCR guard leaves for (kFpChecked, below).
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "jit_block.hpp"

namespace ppcsim::jit {

struct EntryContract {
  unsigned field = 0;
  bool is_signed = false;
  Block::Operand a, b;  // where placed is not part of it: that comes from the target's allocation
};

// The contract as one word for a jump's stub to hand the dispatcher
// (Context::wanted): never 0; 0 when it cannot be written so.
std::uint64_t contract_key(const EntryContract& c);
EntryContract contract_of(std::uint64_t key);
// Whether a version's key holds a CR field (contract_key's), else 0 there.
constexpr bool carries_field(std::uint64_t key) { return key >> 63; }
// A bit of a version's key beside the field: the version whose
// floating-point operations test FPSCR each, for when a block's guard
// (Block::build) finds FPSCR[XX] clear or FPSCR[RN] not round to nearest.
inline constexpr std::uint64_t kFpChecked = std::uint64_t{1} << 62;

// The versions made for contracts: their entries (with the target's
// allocation loaded) by pc and key. Dropped with all translated code.
class EntryContracts {
 public:
  const void* find(std::uint32_t pc, std::uint64_t key) const {
    const auto v = versions_.find({pc, key});
    return v == versions_.end() ? nullptr : v->second;
  }
  void add(std::uint32_t pc, std::uint64_t key, const void* entry) { versions_[{pc, key}] = entry; }
  void clear() { versions_.clear(); }

 private:
  std::map<std::pair<std::uint32_t, std::uint64_t>, const void*> versions_;
};

}  // namespace ppcsim::jit
