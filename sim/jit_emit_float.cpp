// Translated floating-point register moves, loads and stores, and cheaper
// calls of the arithmetic handlers. The sign-bit moves are plain 64-bit
// integer operations on the register image; the double loads and stores move
// that image byte-swapped, with the access check of the integer ones
// (jit_emit_loadstore.hpp). The arithmetic keeps its one definition in
// sem_float_arith.hpp and the integer IEEE core: it is called, except for
// the common case of the four basic operations and the fused multiply-adds,
// which the host computes where it provably agrees (jit_emit_float_fast.cpp).
// Record forms (CR1 from FPSCR), compares, the single-format loads and
// stores (their conversion rules live once, in sem_float.hpp) and stfiwx
// take the ordinary handler call.
#include <type_traits>
#include <utility>

#include "jit_emit_float.hpp"
#include "jit_emit_loadstore.hpp"
#include "sem_branch.hpp"
#include "sem_condition.hpp"
#include "sem_float.hpp"
#include "sem_integer.hpp"
#include "sem_rotate.hpp"
#include "sem_system.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

namespace {

// Rows whose handler, without Rc, touches nothing but FPRs and the FPSCR
// (the table's read and write columns; RC1 is the record forms' CR1, which
// take the ordinary call) and returns nothing, so it cannot stop the run:
// no GPR, CR field or memory the block holds elsewhere, no store into code.
template <class HandlerResult>
constexpr bool changes_fp_state_only(std::uint64_t reads, std::uint64_t writes) {
  constexpr std::uint64_t fp_state = use::FT | use::FA | use::FB | use::FC | use::FPSCR | use::RC1;
  return std::is_void_v<HandlerResult> && (reads & ~fp_state) == 0 && (writes & ~fp_state) == 0 &&
         (writes & (use::FT | use::FPSCR)) != 0;
}

using FpHandler = void (*)(Machine&, const Insn&, std::uint32_t);

namespace rows {
using namespace use;
#define INSN(id, mn, po, xo, form, fn, reads, writes, ...)                                             \
  using Result_##id = decltype(sem::fn<0>(std::declval<Machine&>(), std::declval<const Insn&>(), 0u)); \
  constexpr bool fp_only_##id = changes_fp_state_only<Result_##id>(reads, writes);                     \
  void call_##id(Machine& m, const Insn& i, std::uint32_t pc) {                                        \
    if constexpr (fp_only_##id) sem::fn<0>(m, i, pc);                                                  \
  }
#include "insn_table.def"
#undef INSN

// The non-record handler of each such row, by instruction id.
constexpr FpHandler kFpOnly[] = {
#define INSN(id, mn, po, xo, form, fn, ...) fp_only_##id ? &call_##id : nullptr,
#include "insn_table.def"
#undef INSN
};
}  // namespace rows
using rows::kFpOnly;

// Every caller-saved general register but rax (the SysV ABI's), so whatever
// guest state the block holds in host registers survives the call: eight,
// which keeps the stack 16-byte aligned.
const Xbyak::Reg64 kCallerSaved[] = {rcx, rdx, rsi, rdi, r8, r9, r10, r11};

}  // namespace

// The handler called with the block's registers kept, and no stop or
// code-write check after it (Block::call_handler's are for handlers that
// may stop or store).
bool call_fp_only(Block& b, InsnId id, const Insn& insn, std::uint32_t pc) {
  const FpHandler fn = kFpOnly[static_cast<std::size_t>(id)];
  if (!fn) return false;
  Emitter& e = b.e;
  b.fp.store_dirty();  // the handler reads its operands from the Cpu struct
  b.env.records.push_back(insn);
  for (const Xbyak::Reg64& r : kCallerSaved) e.push(r);
  e.mov(rdi, ctx_qword(offsetof(Context, machine)));
  e.mov(rsi, reinterpret_cast<std::uint64_t>(&b.env.records.back()));
  e.mov(edx, pc);
  e.call_function(reinterpret_cast<const void*>(fn));
  for (auto r = std::rbegin(kCallerSaved); r != std::rend(kCallerSaved); ++r) e.pop(*r);
  return true;
}

bool call_fp_only(Block& b) {
  if (b.variant() != 0 || !kFpOnly[static_cast<std::size_t>(b.id())]) return false;
  if (b.fp_status_left) write_left_fp_status(b.e, b.fp_status_left);  // the handler may read the FPSCR
  b.fp_status_left = 0;
  call_fp_only(b, b.id(), b.insn(), b.pc());
  b.fp.forget();  // the call clobbers the xmm registers
  return true;
}

bool is_sign_move(const Decoded& d) {
  return (d.id == fmr || d.id == fneg || d.id == fabs || d.id == fnabs) && !(d.variant & kRc);
}

namespace {

bool sign_move(Block& b) {
  if (!is_sign_move(b.ahead(0)->d)) return false;
  const InsnId id = b.id();
  Emitter& e = b.e;
  const view::Float& i = b.insn().fp;
  b.fp.bits(rax, i.frb);
  if (id != fmr) {
    e.mov(rcx, sem::kSignBit);
    if (id == fneg) {
      e.xor_(rax, rcx);
    } else if (id == fnabs) {
      e.or_(rax, rcx);
    } else {
      e.not_(rcx);
      e.and_(rax, rcx);
    }
  }
  e.movq(b.fp.take(i.frt), rax);
  b.fp.written(i.frt);
  return true;
}

// lfd, lfdu and their indexed forms: FRT = the big-endian doubleword.
void load_double(Block& b, bool update) {
  Emitter& e = b.e;
  const view::Mem& i = b.insn().mem;
  const Xbyak::RegExp at = guest_access(b, update);
  b.guard_access();
  if (host_has_movbe()) {
    e.movbe(rcx, qword[at]);
  } else {
    e.mov(rcx, qword[at]);
    e.bswap(rcx);
  }
  e.movq(b.fp.take(i.rt), rcx);
  b.fp.written(i.rt);
  if (update) b.result(i.ra);
}

// stfd, stfdu and their indexed forms.
void store_double(Block& b, bool update) {
  Emitter& e = b.e;
  const view::Mem& i = b.insn().mem;
  const Xbyak::RegExp at = guest_access(b, update);
  b.guard_access();
  b.fp.bits(rcx, i.rt);
  if (host_has_movbe()) {
    e.movbe(qword[at], rcx);
  } else {
    e.bswap(rcx);
    e.mov(qword[at], rcx);
  }
  if (update) b.result(i.ra);
}

}  // namespace

bool emit_float(Block& b) {
  switch (b.id()) {
    case lfd:
    case lfdx:
      load_double(b, false);
      return true;
    case lfdu:
    case lfdux:
      load_double(b, true);
      return true;
    case stfd:
    case stfdx:
      store_double(b, false);
      return true;
    case stfdu:
    case stfdux:
      store_double(b, true);
      return true;
    default:
      return sign_move(b) || arith_on_host(b) || call_fp_only(b);
  }
}

}  // namespace ppcsim::jit
