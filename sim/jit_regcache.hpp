// Which guest registers a translated block holds in host registers.
//
// Pinned guest registers live in a host register for the whole run (stored
// to the Cpu struct around handler calls and when translated code is left).
// Others are cached from their first use in one of four host registers and
// stored back, when changed, before the block's branch, a handler call or an
// exit. rax, rcx and rdx stay free as scratch.
#pragma once

#include <utility>
#include <vector>

#include "jit_emitter.hpp"

namespace ppcsim::jit {

// Guest register -> host register kept there throughout, or -1.
struct Pinned {
  int host[33];
  Pinned() {
    for (int& h : host) h = -1;
  }
};

class RegCache {
 public:
  RegCache(Emitter& e, const Pinned& pinned) : e_(e), pinned_(pinned) {}

  // The host register holding guest register g (loaded on first use).
  Xbyak::Reg32 use(unsigned g);
  // The host register to write guest register g into (stored back later).
  Xbyak::Reg32 def(unsigned g);
  // The host register holding guest register g, to be changed in place.
  Xbyak::Reg32 in_place(unsigned g) {
    use(g);
    return def(g);
  }

  // The changed (guest, host) pairs, for an out-of-line path to store.
  using Dirty = std::vector<std::pair<unsigned, int>>;
  Dirty dirty() const;
  void write_back();
  void forget();
  void store_pinned();
  void load_pinned();

  static constexpr int kHosts[] = {Xbyak::Operand::RSI, Xbyak::Operand::RDI, Xbyak::Operand::R8, Xbyak::Operand::R13};

 private:
  struct Slot {
    int guest = -1;
    bool dirty = false;
    unsigned used = 0;
  };
  static constexpr int kSlots = static_cast<int>(std::size(kHosts));
  int find(unsigned g) const;
  int take();

  Emitter& e_;
  const Pinned& pinned_;
  Slot slots_[kSlots];
  unsigned clock_ = 0;
};

}  // namespace ppcsim::jit
