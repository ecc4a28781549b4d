// Which guest registers a translated block holds in host registers.
//
// Every block has an allocation (Pinned): guest registers (GPRs, LR, CTR)
// that live in given host registers at the block's entry, throughout it and
// at its exits into blocks of the same allocation, so values pass between
// those blocks without memory (jit_allocation.* chooses them per loop, and
// run-wide outside loops). They are stored to the Cpu struct around handler
// calls and when translated code is left; between blocks of different
// allocations a transition stores and loads what differs. The other host
// registers of the pool cache further guest registers from their first use
// and store them back, when changed, before the block's branch, a handler
// call or an exit; when a slot must be given up, it is the one whose guest
// register the block uses again last (the plan: each instruction's
// registers), and a register read there later than any held one is read
// from its word instead of taking a slot (read). rax, rcx and rdx stay
// free as scratch. A host register
// holding a guest register is only ever written as 32 bits, so its upper
// half is clear (guest_access adds it to kMem as it is).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "jit_emitter.hpp"

namespace ppcsim::jit {

// Guest register numbers of the cache: r0..r31, then LR and CTR (their
// words follow r[32], the zero register, in Cpu, so gpr() addresses them).
inline constexpr unsigned kLrReg = 33, kCtrReg = 34, kCachedRegs = 35;

// The host registers guest registers may live in (kept or cached).
inline constexpr int kPool[] = {Xbyak::Operand::RSI, Xbyak::Operand::RDI, Xbyak::Operand::R8,
                                Xbyak::Operand::R9,  Xbyak::Operand::R10, Xbyak::Operand::R11,
                                Xbyak::Operand::R13, Xbyak::Operand::R15, Xbyak::Operand::RBP};
inline constexpr int kPoolSize = static_cast<int>(std::size(kPool));
// The most guest registers one instruction names (stwx rs,ra,rb): the cache
// needs this many free host registers unless an allocation keeps them.
inline constexpr int kMostPerInsn = 3;

// Guest register -> host register kept there throughout, or -1.
struct Pinned {
  int host[kCachedRegs];
  Pinned() {
    for (int& h : host) h = -1;
  }
  bool operator==(const Pinned&) const = default;
};

// Stores the registers `from` keeps that `to` does not keep in the same
// host register, then loads those `to` keeps that `from` did not.
void transition(Emitter& e, const Pinned& from, const Pinned& to);

class RegCache {
 public:
  RegCache(Emitter& e, const Pinned& pinned);

  // The guest registers (bit g) each of the block's instructions uses and
  // those it reads, and the one being emitted now: without a plan the cache
  // gives up its least recently used slot.
  void plan(const std::uint64_t* uses, const std::uint64_t* reads, int count) {
    uses_ = uses;
    reads_ = reads;
    count_ = count;
  }
  void at(int k) { k_ = k; }

  // The host register holding guest register g (loaded on first use).
  Xbyak::Reg32 use(unsigned g);
  // f(g as a source operand): its host register, or its word in the Cpu
  // struct when g is not held, no slot is free and the block uses g again
  // no sooner than every held register (a slot would cost a load and the
  // victim's store and reload for nothing).
  template <class F>
  void read(unsigned g, F f) {
    if (from_memory(g))
      f(gpr(g));
    else
      f(use(g));
  }
  bool from_memory(unsigned g) const;
  // While on, from_memory says no (the emitters then need no scratch
  // register for a source: a select keeps values there, jit_select.cpp).
  void registers_only(bool on) { registers_only_ = on; }
  // The host register to write guest register g into (stored back later).
  Xbyak::Reg32 def(unsigned g);
  // The host register holding guest register g, to be changed in place.
  Xbyak::Reg32 in_place(unsigned g) {
    use(g);
    return def(g);
  }
  // The host register the allocation keeps g in, or -1 (LR and CTR are
  // either kept or addressed in the Cpu struct, never cached).
  int kept(unsigned g) const { return pinned_.host[g]; }
  const Pinned& pinned() const { return pinned_; }
  // The host register holding guest register g now (kept or cached), or -1.
  int holder(unsigned g) const {
    if (pinned_.host[g] >= 0) return pinned_.host[g];
    const int s = find(g);
    return s >= 0 ? slots_[s].host : -1;
  }
  // How many guest registers the cache can hold besides the kept ones.
  int slots() const { return slot_count_; }

  // The changed (guest, host) pairs, for an out-of-line path to store.
  using Dirty = std::vector<std::pair<unsigned, int>>;
  Dirty dirty() const;
  // Every (guest, host) pair the cache holds now, changed or not.
  Dirty held() const;
  void write_back();
  void forget();
  void store_pinned();
  void load_pinned();
  // After a call of a function that wrote the guest registers in `written`
  // (bit g: guest register g): reloads those kept, and those kept in host
  // registers the call may change.
  void load_after_call(std::uint64_t written);

 private:
  struct Slot {
    int host = -1;
    int guest = -1;
    bool dirty = false;
    unsigned used = 0;
  };
  int find(unsigned g) const;
  int take();
  // How many instructions after `from` g's value of now is next read (0:
  // the current instruction names g; count_ + 1: not in the block, or
  // written first).
  int next_read(int g, int from) const;
  // The slot to give up: used again last, else least recently.
  int victim() const;

  Emitter& e_;
  const Pinned& pinned_;
  Slot slots_[kPoolSize];
  int slot_count_ = 0;
  unsigned clock_ = 0;
  const std::uint64_t* uses_ = nullptr;
  const std::uint64_t* reads_ = nullptr;
  bool registers_only_ = false;
  int count_ = 0;
  int k_ = 0;
};

}  // namespace ppcsim::jit
