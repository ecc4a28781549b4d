// The translator from PowerPC blocks to x86-64 code: the block table, the
// dispatcher that enters translated code, chaining, and discarding code that
// was written. Building a block is jit_block.*, the per-family emitters are
// jit_emit_*.cpp, the register cache jit_regcache.*, the emitter and its
// code memory jit_emitter.* and jit_code_buffer.*.
//
// A block counts its instructions at entry and gives back the ones it did
// not complete, so counts and --max-insns stay exact; the caller leaves the
// last kTail instructions of the budget to the interpreter.
//
// A block is translated the translate_after-th time the dispatcher reaches
// its start; before, run() leaves it to the interpreter (Exit::Cold). The
// code memory, the host page guard and the register choice are made with
// the first translated block, so a run that gets none hot never pays them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "host_fault.hpp"
#include "jit_allocation.hpp"
#include "jit_block.hpp"
#include "jit_code_buffer.hpp"
#include "jit_emitter.hpp"
#include "jit_entry_contract.hpp"
#include "jit_regcache.hpp"
#include "jit_verify.hpp"
#include "machine.hpp"

namespace ppcsim {

class Jit final : public FaultRedirect {
 public:
  static constexpr int kTail = jit::kTail;
  using Exit = jit::Exit;

  // lo/span: the executable span, as the interpreter's decoded cache has it.
  // With a reference, every block is verified against it (--jit-verify) and
  // translated at its first run.
  Jit(Machine& m, std::uint32_t lo, std::uint64_t span, jit::Reference reference = {}, unsigned translate_after = 1);
  ~Jit();
  Jit(const Jit&) = delete;
  Jit& operator=(const Jit&) = delete;

  // False when the span is too large or the host refused what translated
  // code needs (then from the first block on).
  bool usable() const { return usable_; }

  // Runs translated blocks from m.cpu.pc, counting down left.
  Exit run(std::int64_t& left);

  // A store touched [address, address + size) in an executable region.
  void code_written(std::uint32_t address, unsigned size);

  // The out-of-line path of the guest access whose host code holds host_pc
  // (from the fault handler; guest memory is guarded while a Jit lives).
  const void* resume_at(std::uintptr_t host_pc) const override;

 private:
  bool start();
  // contract: 0, or the version entered with that CR field pending (jit_entry_contract.hpp).
  const void* translate(std::uint32_t pc, std::uint64_t contract = 0);
  const void* carried_into(std::uint32_t pc, std::uint64_t contract);
  jit::Environment environment();
  Exit enter(const void* block, std::int64_t& left);
  void flush();
  void emit_runtime();
  void choose_pinned();
  void open_checked_pages();

  Machine& m_;
  std::uint32_t lo_;
  std::uint64_t span_;
  std::uint64_t words_;
  jit::Context own_context_{};  // where the machine has no room for it (then nothing is translated)
  bool in_machine_ = false;
  jit::Context& ctx_;  // in Machine::translator_context (jit_emitter.hpp's ctx_* address it)
  bool usable_ = false;
  std::unique_ptr<jit::CodeBuffer> code_;
  std::unique_ptr<jit::Emitter> emitter_;  // from the first translated block on
  std::size_t runtime_end_ = 0;
  const void** table_ = nullptr;     // block entry by word of the span
  const void** inner_ = nullptr;     // its entry from blocks of the same allocation
  std::uint8_t* covered_ = nullptr;  // words that some block was made from
  std::uint8_t* heat_ = nullptr;     // times the dispatcher found no block at the word (kept by flush)
  unsigned translate_after_ = 1;
  std::size_t flushed_bytes_ = 0;  // the tables before heat_
  std::size_t table_bytes_ = 0;
  std::deque<Insn> records_;  // records passed to handlers
  std::vector<jit::AccessSite> sites_;
  using Enter = int (*)(jit::Context*);
  Enter enter_ = nullptr;
  const std::uint8_t* exit_ = nullptr;
  jit::Allocation allocation_;
  jit::EntryContracts contracts_;
  // Blocks test the table of pages open to the host (once a page faulted
  // too often: Memory::count_fault).
  bool check_pages_ = false;
  jit::Reference reference_;
  std::uint8_t* lengths_ = nullptr;  // instructions of the block by word (for verification)
};

}  // namespace ppcsim
