/*
 * Decides at translation time which host register each guest register occupies, and emits the
 * moves between those registers and the words in Cpu. use and def look first in the allocation,
 * then for a slot already holding the register, and otherwise call take, which may give up the
 * slot victim picks. With a plan that choice depends on k_, so at() must follow the instruction
 * being emitted. Slots record changes in dirty; kept registers have no such flag and are stored
 * whether changed or not.
 */
#include "jit_regcache.hpp"

#include <cstddef>

namespace ppcsim::jit {

// gpr(33) and gpr(34) must reach LR and CTR, so lr has to lie 132 bytes past r[0] and ctr 136.
static_assert(offsetof(Cpu, lr) == offsetof(Cpu, r) + 4 * kLrReg);
static_assert(offsetof(Cpu, ctr) == offsetof(Cpu, r) + 4 * kCtrReg);

// The stores come first because a host register can change its guest: if rsi keeps r3 in from and
// r4 in to, r3 must be saved before r4 is loaded over it. A guest that changes host registers
// passes through its word.
void transition(Emitter& e, const Pinned& from, const Pinned& to) {
  for (unsigned g = 0; g < kCachedRegs; ++g)
    if (from.host[g] >= 0 && from.host[g] != to.host[g]) e.mov(gpr(g), r32(from.host[g]));
  for (unsigned g = 0; g < kCachedRegs; ++g)
    if (to.host[g] >= 0 && to.host[g] != from.host[g]) e.mov(r32(to.host[g]), gpr(g));
}

RegCache::RegCache(Emitter& e, const Pinned& pinned) : e_(e), pinned_(pinned) {
  for (int h : kPool) {
    bool kept = false;
    for (int k : pinned.host) kept |= k == h;
    if (!kept) slots_[slot_count_++].host = h;
  }
}

int RegCache::find(unsigned g) const {
  for (int s = 0; s < slot_count_; ++s)
    if (slots_[s].guest == static_cast<int>(g)) return s;
  return -1;
}

int RegCache::next_read(int g, int from) const {
  for (int k = from; k < count_; ++k) {
    // At the current instruction a mere write counts too and gives 0, which protects its target's
    // slot. With k_ at 2, a first read at 5 gives 3.
    if (reads_[k] >> g & 1 || (k == k_ && uses_[k] >> g & 1)) return k - k_;
    if (uses_[k] >> g & 1) break;  // written first
  }
  return count_ + 1;
}

int RegCache::victim() const {
  int best = 0, best_next = -1;
  for (int s = 0; s < slot_count_; ++s) {
    // The current instruction's registers (next use 0) only by recency.
    const int next = uses_ ? next_read(slots_[s].guest, k_) : 0;
    // The farthest next read wins. Slots tied at a later distance prefer a clean one, which needs
    // no store; at 0, also the value without a plan, the least recently used goes.
    const bool better = next > best_next || (next == best_next && (next == 0 ? slots_[s].used < slots_[best].used
                                                                             : slots_[best].dirty && !slots_[s].dirty));
    if (better) {
      best = s;
      best_next = next;
    }
  }
  return best;
}

bool RegCache::from_memory(unsigned g) const {
  if (!uses_ || registers_only_ || slot_count_ == 0 || pinned_.host[g] >= 0 || find(g) >= 0) return false;
  for (int s = 0; s < slot_count_; ++s)
    if (slots_[s].guest < 0) return false;
  // g's own use now does not count: its next one after this instruction.
  return next_read(static_cast<int>(g), k_ + 1) >= next_read(slots_[victim()].guest, k_);
}

// A free slot, or the one victim() names, stored back.
int RegCache::take() {
  for (int s = 0; s < slot_count_; ++s)
    if (slots_[s].guest < 0) return s;
  const int best = victim();
  if (slots_[best].dirty) e_.mov(gpr(static_cast<unsigned>(slots_[best].guest)), r32(slots_[best].host));
  slots_[best].guest = -1;
  slots_[best].dirty = false;
  return best;
}

Xbyak::Reg32 RegCache::use(unsigned g) {
  if (pinned_.host[g] >= 0) return r32(pinned_.host[g]);
  int s = find(g);
  if (s < 0) {
    s = take();
    e_.mov(r32(slots_[s].host), gpr(g));
    slots_[s].guest = static_cast<int>(g);
  }
  slots_[s].used = ++clock_;
  return r32(slots_[s].host);
}

// Unlike use, this loads nothing on a miss, so the caller must write all 32 bits.
Xbyak::Reg32 RegCache::def(unsigned g) {
  if (pinned_.host[g] >= 0) return r32(pinned_.host[g]);
  int s = find(g);
  if (s < 0) {
    s = take();
    slots_[s].guest = static_cast<int>(g);
  }
  slots_[s].used = ++clock_;
  slots_[s].dirty = true;
  return r32(slots_[s].host);
}

RegCache::Dirty RegCache::held() const {
  Dirty v;
  for (int s = 0; s < slot_count_; ++s)
    if (slots_[s].guest >= 0) v.emplace_back(static_cast<unsigned>(slots_[s].guest), slots_[s].host);
  return v;
}

RegCache::Dirty RegCache::dirty() const {
  Dirty v;
  for (int s = 0; s < slot_count_; ++s)
    if (slots_[s].dirty) v.emplace_back(static_cast<unsigned>(slots_[s].guest), slots_[s].host);
  return v;
}

void RegCache::write_back() {
  for (int s = 0; s < slot_count_; ++s)
    if (slots_[s].dirty) {
      e_.mov(gpr(static_cast<unsigned>(slots_[s].guest)), r32(slots_[s].host));
      slots_[s].dirty = false;
    }
}

// Drops changed values without storing them, so write_back has to come first where they matter.
void RegCache::forget() {
  for (int s = 0; s < slot_count_; ++s) {
    slots_[s].guest = -1;
    slots_[s].dirty = false;
  }
}

void RegCache::store_pinned() {
  for (unsigned g = 0; g < kCachedRegs; ++g)
    if (pinned_.host[g] >= 0) e_.mov(gpr(g), r32(pinned_.host[g]));
}

void RegCache::load_pinned() {
  for (unsigned g = 0; g < kCachedRegs; ++g)
    if (pinned_.host[g] >= 0) e_.mov(r32(pinned_.host[g]), gpr(g));
}

void RegCache::load_after_call(std::uint64_t written) {
  for (unsigned g = 0; g < kCachedRegs; ++g) {
    const int h = pinned_.host[g];
    // The SysV ABI's callee-saved registers of the pool.
    const bool kept_by_callee = h == Xbyak::Operand::R13 || h == Xbyak::Operand::R15;
    // r13 and r15 survive the call but are stale if the callee wrote their guest's word. The
    // others are reloaded regardless, so their words must be current before the call.
    if (h >= 0 && (!kept_by_callee || (written >> g & 1))) e_.mov(r32(h), gpr(g));
  }
}

}  // namespace ppcsim::jit
