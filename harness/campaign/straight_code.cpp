/*
 * Decodes code from a pc up to a possible branch and caches the result by starting pc. at()
 * returns the cached stretch while the code in memory still matches it, and otherwise has read()
 * decode it again.
 */
#include "straight_code.h"

#include "isa.hpp"

namespace campaign {

namespace {

// Whether the word may send the pc elsewhere than the next word (a word
// that is no instruction faults: the run ends there).
bool may_branch(std::uint32_t word) {
  ppcsim::Decoded decoded;
  return !ppcsim::decode(word, decoded) || ppcsim::ends_block(decoded.id);
}

}  // namespace

StraightCode::Stretch StraightCode::read(std::uint32_t pc) const {
  Stretch s;
  const ppcsim::Region* region = m_.mem.find(pc);
  s.immutable = region && !(region->flags & ppcsim::kWrite);
  for (std::uint32_t at = pc; s.words.size() < kMaxLength; at += 4) {
    std::uint8_t bytes[4];
    if (m_.mem.read_bytes(at, 4, bytes) != ppcsim::Access::Ok) break;
    const auto word = ppcsim::Memory::from_guest<std::uint32_t>(bytes);
    s.words.push_back(word);
    s.effects.push_back(register_effect(word));
    // If one word writes r3 and a later one reads it, r3 is not among the whole stretch's reads.
    s.whole = s.whole.then(s.effects.back());
    // The second test stops at the top of the 32-bit space, before `at` wraps to 0.
    if (may_branch(word) || at + 4 == 0) break;
  }
  // Only the first region's flags were looked at. With hi at 0x1008, three words from 0x1000 end
  // at 0x100c, so the stretch must be checked each time.
  if (region && (pc + 4 * std::uint64_t{s.words.size()} > region->hi)) s.immutable = false;
  if (s.words.empty()) {
    // Unreadable: the fetch faults, reading nothing.
    s.words.push_back(0);
    s.effects.push_back(RegisterEffect{});
    s.immutable = false;
  }
  return s;
}

bool StraightCode::unchanged(std::uint32_t pc, const Stretch& s) const {
  if (s.immutable) return true;
  for (std::size_t i = 0; i < s.words.size(); ++i) {
    std::uint8_t bytes[4];
    if (m_.mem.read_bytes(pc + 4 * static_cast<std::uint32_t>(i), 4, bytes) != ppcsim::Access::Ok ||
        ppcsim::Memory::from_guest<std::uint32_t>(bytes) != s.words[i])
      return false;
  }
  return true;
}

const StraightCode::Stretch& StraightCode::at(std::uint32_t pc) {
  auto it = stretches_.find(pc);
  if (it != stretches_.end() && unchanged(pc, it->second)) return it->second;
  Stretch s = read(pc);
  // Overwrites in place, so a reference returned earlier for this pc now shows the new stretch.
  if (it != stretches_.end()) return it->second = std::move(s);
  return stretches_.emplace(pc, std::move(s)).first->second;
}

// An n beyond the stretch's length counts all of it, and 0 gives an empty effect.
RegisterEffect StraightCode::prefix(const Stretch& s, std::size_t n) {
  RegisterEffect effect;
  for (std::size_t i = 0; i < n && i < s.effects.size(); ++i) effect = effect.then(s.effects[i]);
  return effect;
}

}  // namespace campaign
