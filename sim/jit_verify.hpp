// --jit-verify: every translated block also runs in the interpreter from
// the same state, and the run stops (StopKind::JitMismatch) at the first
// register, flag, memory byte, count or stop that differs.
//
// The interpreter goes first, with a journal of the bytes its stores
// overwrite (Memory::journal_stores); its result is kept, the journal
// undone, and the block run from the same state. Memory is compared at the
// bytes the interpreter stored. When the block ends early (a slow path or a
// write into code ends it after the instruction), both are undone and run
// again over the instructions the block completed.
#pragma once

#include <cstdint>
#include <functional>

#include "jit_block.hpp"
#include "machine.hpp"

namespace ppcsim::jit {

// The interpreter as the reference: runs at most n instructions from
// m.cpu.pc and returns how many completed (an exit or system-call sc
// included); m.stop says why it stopped (InsnLimit when all n ran), and
// m.stop.pc where.
using Reference = std::function<std::int64_t(std::int64_t n)>;

// One run of a translated block from m.cpu: what it completed and how it left.
struct BlockRun {
  std::int64_t completed;
  Exit exit;
};

// Runs the block of `length` instructions at m.cpu.pc both ways and leaves
// the translated result in place. False, with m.stop set, when they differ.
bool verify_block(Machine& m, const Reference& reference, int length, const std::function<BlockRun()>& translated,
                  Exit& exit);

}  // namespace ppcsim::jit
