#include "jit_entry_contract.hpp"

namespace ppcsim::jit {
namespace {

// Bits of the key: 0-31 b's value, 32-33 b's kind, 34-35 a's kind, 36-40
// a's value (a register or a slot), 41-43 the field, 44 signed, 63 set.
constexpr unsigned kBKind = 32, kAKind = 34, kAValue = 36, kField = 41, kSigned = 44;
constexpr std::uint64_t kValid = std::uint64_t{1} << 63;

}  // namespace

std::uint64_t contract_key(const EntryContract& c) {
  if (c.a.value >= 32) return 0;  // an immediate first operand does not occur; no room for one
  return kValid | c.b.value | std::uint64_t{c.b.kind} << kBKind | std::uint64_t{c.a.kind} << kAKind |
         std::uint64_t{c.a.value} << kAValue | std::uint64_t{c.field} << kField | std::uint64_t{c.is_signed} << kSigned;
}

EntryContract contract_of(std::uint64_t key) {
  EntryContract c;
  c.b.value = static_cast<std::uint32_t>(key);
  c.b.kind = static_cast<Block::Operand::Kind>(key >> kBKind & 3);
  c.a.kind = static_cast<Block::Operand::Kind>(key >> kAKind & 3);
  c.a.value = static_cast<std::uint32_t>(key >> kAValue & 31);
  c.field = static_cast<unsigned>(key >> kField & 7);
  c.is_signed = key >> kSigned & 1;
  return c;
}

}  // namespace ppcsim::jit
