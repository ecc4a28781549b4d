// Which guest FPRs a translated block holds in host xmm registers.
//
// Write-back: an emitter writing an FPR puts the new value into its xmm copy
// only and marks it dirty (`written`); the Cpu struct's word is made current
// (`store_dirty`) wherever something could read it: every way out of the
// block, every handler call, every out-of-line path that calls one (an
// access's exact path, an operation's slow path). A copy spares the next
// reader the store-to-load round trip through memory (five to seven cycles on
// a floating-point dependency chain), and a value written twice in a block is
// stored once, at most. Handler calls clobber every xmm register (the ABI's):
// the block forgets its copies after one, and an out-of-line path that calls
// a handler and jumps back reloads them from the Cpu struct first. The cache
// uses xmm8-xmm15; the fused multiply-adds use xmm8-xmm12 as scratch and
// make the cache drop those first (kFusedScratch).
//
// A block that loops to its own start may keep its copies across the back
// edge (`pin`): each FPR the block uses gets a fixed register, loaded at the
// block's inner entry, and the back edge jumps past those loads when every
// one is held there; then a copy may be dirty at the loop's start.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "jit_emitter.hpp"

namespace ppcsim::jit {

class FpCache {
 public:
  // (guest FPR, xmm register number) pairs, for an out-of-line path to reload.
  using Held = std::vector<std::pair<unsigned, int>>;
  static constexpr int kFusedScratch[] = {8, 9, 10, 11, 12};

  FpCache() = default;  // (a Cold path's copy, assigned before use)
  explicit FpCache(Emitter& e) : e_(&e) {}

  // The xmm register holding FPR f, or -1.
  int holder(unsigned f) const { return xmm_of_[f]; }
  // An xmm register for FPR f's new value (f's own if it has one), never
  // one holding an FPR of `keep` (bit n: FPR n). A dirty copy it gives up
  // is stored first (emitted here). Then `written(f)` once it holds it.
  Xbyak::Xmm take(unsigned f, std::uint32_t keep = 0);
  // f's copy holds its new value; its word in the Cpu struct does not.
  void written(unsigned f);
  // 64-bit image of FPR f into `to`: from its copy, else (none, or one
  // taken but not yet written) its word.
  void bits(const Xbyak::Reg64& to, unsigned f) const;
  // f's word made current (stored from its copy if dirty).
  void clean(unsigned f);
  // Every dirty copy stored into its word; they stay copies, now clean.
  void store_dirty();
  // The same stores for a way out of the block, the copies still taken as
  // dirty: code after it may run without it (a conditional exit).
  void store_for_exit() const;
  bool any_dirty() const { return dirty_ != 0; }
  // Forget every copy (after a handler call); none may be dirty.
  void forget();
  // Forget every copy after code that left the block on every way (the
  // dirty ones were stored on those ways, or went on into a loop's start).
  void abandon();
  void forget_xmm(int xmm);
  Held held() const;
  // movsd xmm, [FPR] for each pair.
  static void reload(Emitter& e, const Held& held);

  // Fixed registers for the FPRs of `fprs` (bit n: FPR n), for a block that
  // keeps them across its back edge; false (nothing changed) when they do
  // not fit. The fused operations' scratch registers come last: a fused one
  // that uses them drops the FPRs pinned there (stored), and the back edge
  // keeps the copies only if later writes took those registers again.
  bool pin(std::uint32_t fprs);
  std::uint32_t pinned() const { return pinned_; }
  // Loads every pinned FPR into its register (clean).
  void load_pinned();
  // Whether every pinned FPR is held in its register (a back edge may jump
  // to the loop's start then).
  bool holds_pinned() const;
  // At the loop's start: the pinned FPRs that `written` (bit n: FPR n) may
  // have changed in an earlier round are taken as dirty.
  void enter_loop(std::uint32_t written);

 private:
  Emitter* e_ = nullptr;
  int xmm_of_[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int fpr_in_[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int pin_of_[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  unsigned used_[16] = {};
  unsigned clock_ = 0;
  std::uint32_t dirty_ = 0;   // bit n: FPR n's copy differs from its word
  std::uint32_t fresh_ = 0;   // bit n: FPR n's register taken, its value not there yet (its word current)
  std::uint32_t pinned_ = 0;  // bit n: FPR n has a fixed register
};

}  // namespace ppcsim::jit
