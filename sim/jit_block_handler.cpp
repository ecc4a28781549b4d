// The call of an interpreter handler for an instruction without an emitter.

#include "jit_block.hpp"

#include "jit_block_handler.hpp"
#include "jit_emit_float.hpp"
#include "sem_call.hpp"

namespace ppcsim::jit {
namespace {

using namespace Xbyak::util;

// Handlers as plain functions: true = go on, false = the run stopped.
// Branches are emitted, never called this way.
using Helper = bool (*)(Machine&, const Insn&, std::uint32_t);

template <InsnId Id, int V>
bool helper(Machine& m, const Insn& i, std::uint32_t pc) {
  using R = decltype(sem::Call<Id>::template run<V>(m, i, pc));
  if constexpr (sem::kSetsPc<R>) {
    return false;
  } else {
    return sem::step<Id, V>(m, i, pc).go_on;
  }
}

const Helper kHelpers[] = {
#define INSN(id, mn, ...) &helper<id, 0>, &helper<id, 1>, &helper<id, 2>, &helper<id, 3>,
#include "insn_table.def"
#undef INSN
};

}  // namespace

const void* handler_function(const BlockInsn& b) {
  return reinterpret_cast<const void*>(kHelpers[dispatch_index(b.d.id, b.d.variant)]);
}

void Block::call_handler() {
  settle();  // the handler may read or observe it (first: it may use the flags)
  if (fp_status_left) write_left_fp_status(e, fp_status_left);
  fp_status_left = 0;
  fp.store_dirty();
  regs.write_back();
  regs.forget();
  regs.store_pinned();
  env.records.push_back(insn());
  e.mov(rdi, ctx_qword(offsetof(Context, machine)));
  e.mov(rsi, reinterpret_cast<std::uint64_t>(&env.records.back()));
  e.mov(edx, pc());
  e.call_function(handler_function(scan_.insns[k_]));
  regs.load_after_call(cached_writes(scan_.insns[k_].d));  // the table's columns: nothing else changed
  e.test(al, al);
  e.jump(Cond::E, cold(Cold::Stop).label);
  static_assert(offsetof(Context, reopened) == offsetof(Context, flush) + 1);
  e.cmp(ctx_word(offsetof(Context, flush)), 0);
  e.jump(Cond::NE, cold(Cold::Written).label);
}

}  // namespace ppcsim::jit
