/*
 * Keeps the register bookkeeping at translation time and emits the movsd loads and stores it calls
 * for. xmm_of_ and fpr_in_ are inverse maps, changed together, while dirty_ and fresh_ tell
 * whether the copy or the word holds the current value. An emitter calls take, emits the
 * instruction that fills the register, then calls written; dirty copies must be stored before
 * forget.
 */
#include "jit_fp_cache.hpp"

#include <stdexcept>

namespace ppcsim::jit {

namespace {
// The fused operations' scratch registers last.
constexpr int kPool[] = {13, 14, 15, 8, 9, 10, 11, 12};
}  // namespace

Xbyak::Xmm FpCache::take(unsigned f, std::uint32_t keep) {
  int x = xmm_of_[f];
  // Until written, a new register holds nothing of f: an out-of-line path
  // made in between (an operation's check of a zero factor) reads its word.
  if (x < 0) fresh_ |= std::uint32_t{1} << f;
  if (x < 0 && pin_of_[f] >= 0) {
    x = pin_of_[f];
    if (fpr_in_[x] >= 0) forget_xmm(x);  // (an unpinned FPR never gets a pinned register)
  } else if (x < 0) {
    // A free register, else the one used longest ago; none pinned.
    for (const int c : kPool) {
      if (fpr_in_[c] >= 0 && (keep >> fpr_in_[c] & 1)) continue;
      bool pinned_here = false;
      // A register pinned to any FPR is passed over even while empty, so that its own FPR can come
      // back to it.
      for (unsigned g = 0; g < 32; ++g) pinned_here = pinned_here || pin_of_[g] == c;
      if (pinned_here) continue;
      if (fpr_in_[c] < 0) {
        x = c;
        break;
      }
      // With no free register the smallest stamp wins: of 7, 4 and 9, the register stamped 4.
      if (x < 0 || used_[c] < used_[x]) x = c;
    }
    if (x < 0) throw std::logic_error("translator: no xmm register left for an FPR");
    if (fpr_in_[x] >= 0) forget_xmm(x);
  }
  fpr_in_[x] = static_cast<int>(f);
  xmm_of_[f] = x;
  used_[x] = ++clock_;
  return Xbyak::Xmm(x);
}

void FpCache::written(unsigned f) {
  if (xmm_of_[f] < 0) throw std::logic_error("translator: an FPR written without its copy");
  dirty_ |= std::uint32_t{1} << f;
  fresh_ &= ~(std::uint32_t{1} << f);
}

void FpCache::bits(const Xbyak::Reg64& to, unsigned f) const {
  if (const int x = xmm_of_[f]; x >= 0 && !(fresh_ >> f & 1))
    e_->movq(to, Xbyak::Xmm(x));
  else
    e_->mov(to, fpr(f));
}

void FpCache::clean(unsigned f) {
  if (!(dirty_ >> f & 1)) return;
  e_->movsd(fpr(f), Xbyak::Xmm(xmm_of_[f]));
  dirty_ &= ~(std::uint32_t{1} << f);
}

void FpCache::store_dirty() {
  for (unsigned f = 0; f < 32; ++f) clean(f);
}

void FpCache::store_for_exit() const {
  for (unsigned f = 0; f < 32; ++f)
    if (dirty_ >> f & 1) e_->movsd(fpr(f), Xbyak::Xmm(xmm_of_[f]));
}

void FpCache::forget() {
  // A dirty copy is the only current value of its FPR, so dropping it would lose the guest's
  // result.
  if (dirty_) throw std::logic_error("translator: an FPR copy forgotten before it was stored");
  abandon();
}

void FpCache::abandon() {
  for (int& x : xmm_of_) x = -1;
  for (int& f : fpr_in_) f = -1;
  dirty_ = 0;
  fresh_ = 0;
}

void FpCache::forget_xmm(int xmm) {
  if (fpr_in_[xmm] < 0) return;
  const unsigned f = static_cast<unsigned>(fpr_in_[xmm]);
  // Must come before the maps are cleared: clean finds the register through xmm_of_[f].
  clean(f);
  xmm_of_[f] = -1;
  fpr_in_[xmm] = -1;
  fresh_ &= ~(std::uint32_t{1} << f);
}

FpCache::Held FpCache::held() const {
  Held h;
  for (unsigned f = 0; f < 32; ++f)
    if (xmm_of_[f] >= 0) h.emplace_back(f, xmm_of_[f]);
  return h;
}

void FpCache::reload(Emitter& e, const Held& held) {
  for (const auto& [f, x] : held) e.movsd(Xbyak::Xmm(x), fpr(f));
}

bool FpCache::pin(std::uint32_t fprs) {
  int next = 0;
  // Counts first, so a ninth FPR returns false before pin_of_ is touched.
  for (unsigned f = 0; f < 32; ++f)
    if (fprs >> f & 1 && next++ >= static_cast<int>(std::size(kPool))) return false;
  next = 0;
  // For fprs 0b1010, FPR 1 gets xmm13 and FPR 3 gets xmm14.
  for (unsigned f = 0; f < 32; ++f)
    if (fprs >> f & 1) pin_of_[f] = kPool[next++];
  pinned_ = fprs;
  return true;
}

void FpCache::load_pinned() {
  for (unsigned f = 0; f < 32; ++f)
    if (pinned_ >> f & 1) {
      e_->movsd(take(f), fpr(f));
      fresh_ &= ~(std::uint32_t{1} << f);  // (loaded: a clean copy)
    }
}

bool FpCache::holds_pinned() const {
  for (unsigned f = 0; f < 32; ++f)
    if (pinned_ >> f & 1 && xmm_of_[f] != pin_of_[f]) return false;
  return true;
}

// Emits nothing; marking the copies dirty makes later exits store what an earlier round left in
// the registers.
void FpCache::enter_loop(std::uint32_t written) { dirty_ |= written & pinned_; }

}  // namespace ppcsim::jit
