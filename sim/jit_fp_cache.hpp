// Which guest FPRs a translated block also holds in host xmm registers.
//
// Write-through: every FPR write still goes to the Cpu struct, so exits,
// fault paths and handlers see the registers there as before; the xmm copy
// only spares the next reader the store-to-load round trip through memory
// (five to seven cycles on a floating-point dependency chain). A copy is
// made where an emitter writes an FPR (loads, the host-path arithmetic,
// the sign moves) and read where one is an operand. Handler calls clobber
// every xmm register (the ABI's): the block forgets its copies after one,
// and an out-of-line path that calls a handler and jumps back reloads them
// from the Cpu struct first. The cache uses xmm8-xmm15; the fused
// multiply-adds use xmm8-xmm12 as scratch and make the cache drop those
// first (kFusedScratch).
#pragma once

#include <utility>
#include <vector>

#include "jit_emitter.hpp"

namespace ppcsim::jit {

class FpCache {
 public:
  // (guest FPR, xmm register number) pairs, for an out-of-line path to reload.
  using Held = std::vector<std::pair<unsigned, int>>;
  static constexpr int kFusedScratch[] = {8, 9, 10, 11, 12};

  // The xmm register holding FPR f, or -1.
  int holder(unsigned f) const { return xmm_of_[f]; }
  // An xmm register for FPR f's new value (f's own if it has one), never
  // one holding an FPR of `keep` (bit n: FPR n).
  Xbyak::Xmm take(unsigned f, std::uint32_t keep = 0);
  void forget() { *this = FpCache{}; }
  void forget_xmm(int xmm);
  Held held() const;
  // movsd xmm, [FPR] for each pair.
  static void reload(Emitter& e, const Held& held);

 private:
  int xmm_of_[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int fpr_in_[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  unsigned used_[16] = {};
  unsigned clock_ = 0;
};

}  // namespace ppcsim::jit
