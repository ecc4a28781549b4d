// A basic-block translator from PowerPC to x86-64 machine code.
//
// A block is straight-line code ending at a branch (or after kMaxBlock
// instructions). The common integer instructions become host code that
// keeps guest registers in the Cpu struct; every other instruction calls the
// interpreter's handler, so semantics have one source. Loads and stores take
// the same page-rights check as the interpreter; when it fails they call the
// handler, which does the exact checks and reports the fault. A block counts
// its instructions at entry and gives back the ones it did not complete, so
// counts and --max-insns stay exact; the caller leaves the last kMaxBlock
// instructions of the budget to the interpreter.
#pragma once

#include <cstdint>
#include <deque>

#include "isa.hpp"
#include "machine.hpp"

namespace ppcsim {

class Jit final {
 public:
  static constexpr int kMaxBlock = 64;

  enum class Exit : int {
    Continue = 0,   // the budget is below kMaxBlock; m.cpu.pc is where to go on
    Interpret = 1,  // run the instruction at m.cpu.pc in the interpreter
    Stopped = 2,    // a handler stopped the run (m.stop) at m.cpu.pc; not counted
  };

  // lo/span: the executable span, as the interpreter's decoded cache has it.
  Jit(Machine& m, std::uint32_t lo, std::uint64_t span);
  ~Jit();
  Jit(const Jit&) = delete;
  Jit& operator=(const Jit&) = delete;

  // False when the host refuses executable memory or the span is too large.
  bool usable() const { return code_ != nullptr; }

  // Runs translated blocks from m.cpu.pc, counting down left.
  Exit run(std::int64_t& left);

  // A store touched [address, address + size) in an executable region.
  void code_written(std::uint32_t address, unsigned size);

  // Layout shared with the generated code (addressed through rbp).
  struct Context {
    Cpu* cpu;
    std::uint8_t* mem;
    const std::uint8_t* pages;
    std::int64_t left;
    void* const* table;
    void* target;
    std::uint8_t* last_exit;  // displacement of the unpatched chain jump that exited
    Machine* machine;
    std::uint8_t flush;  // translated code was written: leave the block
  };

 private:
  void* translate(std::uint32_t pc);
  void flush();
  void emit_runtime();
  void choose_pinned();

  Machine& m_;
  std::uint32_t lo_;
  std::uint64_t span_;
  std::uint64_t words_;
  Context ctx_{};
  std::uint8_t* code_ = nullptr;
  std::size_t code_bytes_ = 0;
  std::size_t code_used_ = 0;
  std::size_t runtime_end_ = 0;
  void** table_ = nullptr;           // block entry by word of the span
  std::uint8_t* covered_ = nullptr;  // words that some block was made from
  std::size_t table_bytes_ = 0;
  std::deque<Insn> insns_;  // records passed to handlers
  using Enter = int (*)(Context*);
  Enter enter_ = nullptr;
  std::uint8_t* exit_ = nullptr;
  int pinned_[32];  // host register of a guest register kept there throughout, or -1
};

}  // namespace ppcsim
