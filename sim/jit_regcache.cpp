#include "jit_regcache.hpp"

namespace ppcsim::jit {

int RegCache::find(unsigned g) const {
  for (int s = 0; s < kSlots; ++s)
    if (slots_[s].guest == static_cast<int>(g)) return s;
  return -1;
}

// A free slot, or the least recently used one, stored back.
int RegCache::take() {
  int best = 0;
  for (int s = 0; s < kSlots; ++s) {
    if (slots_[s].guest < 0) return s;
    if (slots_[s].used < slots_[best].used) best = s;
  }
  if (slots_[best].dirty) e_.mov(gpr(static_cast<unsigned>(slots_[best].guest)), r32(kHosts[best]));
  slots_[best] = Slot{};
  return best;
}

Xbyak::Reg32 RegCache::use(unsigned g) {
  if (pinned_.host[g] >= 0) return r32(pinned_.host[g]);
  int s = find(g);
  if (s < 0) {
    s = take();
    e_.mov(r32(kHosts[s]), gpr(g));
    slots_[s].guest = static_cast<int>(g);
  }
  slots_[s].used = ++clock_;
  return r32(kHosts[s]);
}

Xbyak::Reg32 RegCache::def(unsigned g) {
  if (pinned_.host[g] >= 0) return r32(pinned_.host[g]);
  int s = find(g);
  if (s < 0) {
    s = take();
    slots_[s].guest = static_cast<int>(g);
  }
  slots_[s].used = ++clock_;
  slots_[s].dirty = true;
  return r32(kHosts[s]);
}

RegCache::Dirty RegCache::dirty() const {
  Dirty v;
  for (int s = 0; s < kSlots; ++s)
    if (slots_[s].dirty) v.emplace_back(static_cast<unsigned>(slots_[s].guest), kHosts[s]);
  return v;
}

void RegCache::write_back() {
  for (int s = 0; s < kSlots; ++s)
    if (slots_[s].dirty) {
      e_.mov(gpr(static_cast<unsigned>(slots_[s].guest)), r32(kHosts[s]));
      slots_[s].dirty = false;
    }
}

void RegCache::forget() {
  for (Slot& s : slots_) s = Slot{};
}

void RegCache::store_pinned() {
  for (unsigned r = 0; r < 32; ++r)
    if (pinned_.host[r] >= 0) e_.mov(gpr(r), r32(pinned_.host[r]));
}

void RegCache::load_pinned() {
  for (unsigned r = 0; r < 32; ++r)
    if (pinned_.host[r] >= 0) e_.mov(r32(pinned_.host[r]), gpr(r));
}

}  // namespace ppcsim::jit
