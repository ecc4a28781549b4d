// Which guest registers translated code keeps in host registers, and where.
//
// Each loop of the code (the words a backward branch of at most kMaxLoop
// words spans; overlapping loops are one) gets its own allocation: the
// registers its words use most (by the table's register columns, a word
// weighing more the more loops hold it), as many as the host pool holds
// while leaving the register cache what the loop's instructions need. Code
// outside every loop keeps the three registers the code uses most
// (count_uses, most_used) in r9, r10, r11. Blocks stop at a loop's bounds,
// so one block has one allocation (the one at its first word).
//
// The budget is checked per loop, not per block: blocks at a loop's heads
// (where its backward branches go) check that the budget holds every word
// from there to the loop's end, so the blocks they lead to forward inside
// the loop need not check (they only count). Every other way into such a
// block (its entry from the dispatcher or the block table, a chain from
// elsewhere or backward) checks the same for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "isa.hpp"
#include "jit_regcache.hpp"
#include "memory.hpp"

namespace ppcsim::jit {

inline constexpr int kMaxLoop = 512;  // words
// The instructions at the end of the budget that translated code leaves to
// the interpreter: enough for any budget check to pass above it.
inline constexpr int kTail = kMaxLoop;

// Bit g: guest register g of the cache (GPRs, kLrReg, kCtrReg) that d uses.
std::uint64_t cached_use(const Decoded& d);
// The same for the registers d writes, and for those it reads.
std::uint64_t cached_writes(const Decoded& d);
std::uint64_t cached_reads(const Decoded& d);

// One decoding pass over the words [lo, lo + 4 * words), for count_uses
// and find_loops both: each word's cached_use (0 where no instruction) and
// its relative backward branches of at most max(kMaxBlock, kMaxLoop) words,
// and the words that return through LR.
struct CodeScan {
  struct Back {
    std::size_t start, end;  // the branch at word `end` goes back to word `start`
    bool call;               // it links (bl)
  };
  std::uint64_t lo = 0;
  std::vector<std::uint64_t> used;
  std::vector<Back> backs;
  std::vector<std::size_t> returns;  // bclr without LK, in order
};
CodeScan scan_code(Memory& mem, std::uint64_t lo, std::size_t words);

// Adds the GPR use of the scanned words to uses, a word inside a short loop
// (at most kMaxBlock words) counting 64 times more for each loop around it.
void count_uses(const CodeScan& scan, unsigned (&uses)[32]);
// The three registers used most, in r9, r10, r11.
Pinned most_used(const unsigned (&uses)[32]);

class Allocation {
 public:
  // Adds the loops of the scanned code.
  void find_loops(const CodeScan& scan);
  // The allocation outside loops; loops keep a register it keeps in the
  // same host register where they can, so fewer move at their bounds.
  void set_outside(const Pinned& outside);
  const Pinned& outside() const { return outside_; }

  // The allocation of a block starting at pc.
  const Pinned& at(std::uint64_t pc) const;
  // A number for it, equal for equal allocations (the pieces of a long
  // run, a loop keeping what the code outside keeps: 0), never negative.
  int id_at(std::uint64_t pc) const;
  struct Budget {
    int loop = -1;     // the loop pc is in, or -1
    bool head = true;  // a block at pc checks the budget itself (outside loops: for itself only)
    int words = 0;     // in a loop: the most instructions run from pc before a block checks again
  };
  Budget budget_at(std::uint64_t pc) const;
  // The first address after pc whose allocation may differ from pc's.
  std::uint64_t bound_after(std::uint64_t pc) const;

 private:
  struct Loop {
    std::uint64_t lo, hi;
    std::vector<unsigned> kept;  // guest registers, most used first
    Pinned regs;
    std::vector<std::uint64_t> heads;  // targets of its backward branches, in order
  };
  void assign(Loop& loop) const;
  const Loop* loop_at(std::uint64_t pc) const;

  std::vector<Loop> loops_;  // disjoint, in address order
  Pinned outside_;
};

}  // namespace ppcsim::jit
