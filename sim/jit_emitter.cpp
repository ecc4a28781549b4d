/*
 * Emits the host code translated blocks share: jumps and calls, instructions chosen by a run-time
 * condition code, jumps whose target is set later, and operands that address guest state. Targets
 * inside the code buffer are turned into their writable twins before xbyak encodes them. A site
 * from open_jump goes to patch once its target is known. The address helpers all work off kCpu,
 * with Cpu fields above it and the translator's context below.
 */
#include "jit_emitter.hpp"

#include <cstring>

namespace ppcsim::jit {

using Xbyak::Address;
using Xbyak::util::byte;
using Xbyak::util::dword;
using Xbyak::util::qword;

// Given the buffer's memory, xbyak allocates none of its own, and the size is a hard limit.
Emitter::Emitter(CodeBuffer& buffer) : Xbyak::CodeGenerator(buffer.size(), buffer.writable()), buffer_(buffer) {}

// xbyak computes displacements from the writable view; both views have the
// same layout, so aiming at the writable twin of the target is the same jump.
void Emitter::jump_to(const void* target) { jmp(buffer_.writable_at(target), T_NEAR); }
void Emitter::call_to(const void* target) { call(buffer_.writable_at(target)); }

// One case per condition code: X(Cond name, xbyak's suffix).
#define PPCSIM_CONDITIONS(X) \
  X(O, o)                    \
  X(NO, no)                  \
  X(B, b)                    \
  X(AE, ae)                  \
  X(E, e)                    \
  X(NE, ne)                  \
  X(BE, be)                  \
  X(A, a)                    \
  X(S, s)                    \
  X(NS, ns)                  \
  X(P, p)                    \
  X(NP, np)                  \
  X(L, l)                    \
  X(GE, ge)                  \
  X(LE, le)                  \
  X(G, g)

void Emitter::jump_to(Cond c, const void* target) {
  const void* t = buffer_.writable_at(target);
  switch (c) {
#define PPCSIM_CASE(name, cc) \
  case Cond::name:            \
    j##cc(t);                 \
    break;
    PPCSIM_CONDITIONS(PPCSIM_CASE)
#undef PPCSIM_CASE
  }
}

// T_NEAR because the label may still be unbound: a short jump reaches only 127 bytes forward.
void Emitter::jump(Cond c, const Xbyak::Label& to) {
  switch (c) {
#define PPCSIM_CASE(name, cc) \
  case Cond::name:            \
    j##cc(to, T_NEAR);        \
    break;
    PPCSIM_CONDITIONS(PPCSIM_CASE)
#undef PPCSIM_CASE
  }
}

// Writes eight bits only; the rest of the register keeps its old value.
void Emitter::set(Cond c, const Xbyak::Reg8& r) {
  switch (c) {
#define PPCSIM_CASE(name, cc) \
  case Cond::name:            \
    set##cc(r);               \
    break;
    PPCSIM_CONDITIONS(PPCSIM_CASE)
#undef PPCSIM_CASE
  }
}

// A 32-bit `to` has its upper half cleared even when the condition fails, and a memory source is
// read either way.
void Emitter::move_if(Cond c, const Xbyak::Reg& to, const Xbyak::Operand& from) {
  switch (c) {
#define PPCSIM_CASE(name, cc) \
  case Cond::name:            \
    cmov##cc(to, from);       \
    break;
    PPCSIM_CONDITIONS(PPCSIM_CASE)
#undef PPCSIM_CASE
  }
}
#undef PPCSIM_CONDITIONS

// Until patched, the jump goes to the instruction after it, so control simply falls through.
// T_NEAR guarantees the four-byte displacement patch overwrites.
JumpSite Emitter::open_jump() {
  Xbyak::Label next;
  jmp(next, T_NEAR);
  L(next);
  return last_jump_site();
}

void Emitter::patch(JumpSite site, const void* target) {
  // Relative to the end of the displacement: site 0x1000 and target 0x1100 give 0xfc. Both
  // addresses must come from the same view.
  const std::int32_t rel = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(target) - (site + 4));
  std::memcpy(buffer_.writable_at(site), &rel, 4);
}

// The absolute address reaches functions at any distance from the buffer, at the cost of rax.
void Emitter::call_function(const void* fn) {
  mov(Xbyak::util::rax, reinterpret_cast<std::uint64_t>(fn));
  call(Xbyak::util::rax);
}

Address gpr(unsigned n) { return dword[kCpu + static_cast<int>(offsetof(Cpu, r) + 4 * n)]; }
Address cr_field_byte(unsigned field) { return byte[kCpu + static_cast<int>(offsetof(Cpu, cr) + field)]; }
Address fpr(unsigned n) { return qword[kCpu + static_cast<int>(offsetof(Cpu, f) + 8 * n)]; }
Address cpu_word(std::size_t offset) { return dword[kCpu + static_cast<int>(offset)]; }
Address cpu_byte(std::size_t offset) { return byte[kCpu + static_cast<int>(offset)]; }
namespace {
// Offset 0 becomes -kTranslatorContextBytes, so the context ends where kCpu points.
int in_context(std::size_t offset) { return static_cast<int>(offset) - Machine::kTranslatorContextBytes; }
}  // namespace

Address ctx_qword(std::size_t offset) { return qword[kCpu + in_context(offset)]; }
Address ctx_dword(std::size_t offset) { return dword[kCpu + in_context(offset)]; }
Address ctx_word(std::size_t offset) { return Xbyak::util::word[kCpu + in_context(offset)]; }
Address ctx_byte(std::size_t offset) { return byte[kCpu + in_context(offset)]; }

}  // namespace ppcsim::jit
