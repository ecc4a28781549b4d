#include "jit_fp_cache.hpp"

#include <stdexcept>

namespace ppcsim::jit {

namespace {
// The fused operations' scratch registers last.
constexpr int kPool[] = {13, 14, 15, 8, 9, 10, 11, 12};
}  // namespace

Xbyak::Xmm FpCache::take(unsigned f, std::uint32_t keep) {
  int x = xmm_of_[f];
  if (x < 0) {
    // A free register, else the one used longest ago.
    for (const int c : kPool) {
      if (fpr_in_[c] >= 0 && (keep >> fpr_in_[c] & 1)) continue;
      if (fpr_in_[c] < 0) {
        x = c;
        break;
      }
      if (x < 0 || used_[c] < used_[x]) x = c;
    }
    if (x < 0) throw std::logic_error("translator: no xmm register left for an FPR");
    if (fpr_in_[x] >= 0) xmm_of_[fpr_in_[x]] = -1;
    fpr_in_[x] = static_cast<int>(f);
    xmm_of_[f] = x;
  }
  used_[x] = ++clock_;
  return Xbyak::Xmm(x);
}

void FpCache::forget_xmm(int xmm) {
  if (fpr_in_[xmm] >= 0) xmm_of_[fpr_in_[xmm]] = -1;
  fpr_in_[xmm] = -1;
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

}  // namespace ppcsim::jit
