#include "jit_emitter.hpp"

#include <cstring>

namespace ppcsim::jit {

using Xbyak::Address;
using Xbyak::util::byte;
using Xbyak::util::dword;
using Xbyak::util::qword;

Emitter::Emitter(CodeBuffer& buffer) : Xbyak::CodeGenerator(buffer.size(), buffer.writable()), buffer_(buffer) {}

// xbyak computes displacements from the writable view; both views have the
// same layout, so aiming at the writable twin of the target is the same jump.
void Emitter::jump_to(const void* target) { jmp(buffer_.writable_at(target), T_NEAR); }

void Emitter::jump_to(Cond c, const void* target) {
  const void* t = buffer_.writable_at(target);
  switch (c) {
    case Cond::O:
      jo(t);
      break;
    case Cond::NO:
      jno(t);
      break;
    case Cond::B:
      jb(t);
      break;
    case Cond::AE:
      jae(t);
      break;
    case Cond::E:
      je(t);
      break;
    case Cond::NE:
      jne(t);
      break;
    case Cond::BE:
      jbe(t);
      break;
    case Cond::A:
      ja(t);
      break;
    case Cond::S:
      js(t);
      break;
    case Cond::NS:
      jns(t);
      break;
    case Cond::P:
      jp(t);
      break;
    case Cond::NP:
      jnp(t);
      break;
    case Cond::L:
      jl(t);
      break;
    case Cond::GE:
      jge(t);
      break;
    case Cond::LE:
      jle(t);
      break;
    case Cond::G:
      jg(t);
      break;
  }
}

void Emitter::jump(Cond c, const Xbyak::Label& to) {
  switch (c) {
    case Cond::O:
      jo(to, T_NEAR);
      break;
    case Cond::NO:
      jno(to, T_NEAR);
      break;
    case Cond::B:
      jb(to, T_NEAR);
      break;
    case Cond::AE:
      jae(to, T_NEAR);
      break;
    case Cond::E:
      je(to, T_NEAR);
      break;
    case Cond::NE:
      jne(to, T_NEAR);
      break;
    case Cond::BE:
      jbe(to, T_NEAR);
      break;
    case Cond::A:
      ja(to, T_NEAR);
      break;
    case Cond::S:
      js(to, T_NEAR);
      break;
    case Cond::NS:
      jns(to, T_NEAR);
      break;
    case Cond::P:
      jp(to, T_NEAR);
      break;
    case Cond::NP:
      jnp(to, T_NEAR);
      break;
    case Cond::L:
      jl(to, T_NEAR);
      break;
    case Cond::GE:
      jge(to, T_NEAR);
      break;
    case Cond::LE:
      jle(to, T_NEAR);
      break;
    case Cond::G:
      jg(to, T_NEAR);
      break;
  }
}

void Emitter::set(Cond c, const Xbyak::Reg8& r) {
  switch (c) {
    case Cond::O:
      seto(r);
      break;
    case Cond::NO:
      setno(r);
      break;
    case Cond::B:
      setb(r);
      break;
    case Cond::AE:
      setae(r);
      break;
    case Cond::E:
      sete(r);
      break;
    case Cond::NE:
      setne(r);
      break;
    case Cond::BE:
      setbe(r);
      break;
    case Cond::A:
      seta(r);
      break;
    case Cond::S:
      sets(r);
      break;
    case Cond::NS:
      setns(r);
      break;
    case Cond::P:
      setp(r);
      break;
    case Cond::NP:
      setnp(r);
      break;
    case Cond::L:
      setl(r);
      break;
    case Cond::GE:
      setge(r);
      break;
    case Cond::LE:
      setle(r);
      break;
    case Cond::G:
      setg(r);
      break;
  }
}

void Emitter::move_if(Cond c, const Xbyak::Reg32& to, const Xbyak::Reg32& from) {
  switch (c) {
    case Cond::O:
      cmovo(to, from);
      break;
    case Cond::NO:
      cmovno(to, from);
      break;
    case Cond::B:
      cmovb(to, from);
      break;
    case Cond::AE:
      cmovae(to, from);
      break;
    case Cond::E:
      cmove(to, from);
      break;
    case Cond::NE:
      cmovne(to, from);
      break;
    case Cond::BE:
      cmovbe(to, from);
      break;
    case Cond::A:
      cmova(to, from);
      break;
    case Cond::S:
      cmovs(to, from);
      break;
    case Cond::NS:
      cmovns(to, from);
      break;
    case Cond::P:
      cmovp(to, from);
      break;
    case Cond::NP:
      cmovnp(to, from);
      break;
    case Cond::L:
      cmovl(to, from);
      break;
    case Cond::GE:
      cmovge(to, from);
      break;
    case Cond::LE:
      cmovle(to, from);
      break;
    case Cond::G:
      cmovg(to, from);
      break;
  }
}

JumpSite Emitter::open_jump() {
  Xbyak::Label next;
  jmp(next, T_NEAR);
  L(next);
  return last_jump_site();
}

void Emitter::patch(JumpSite site, const void* target) {
  const std::int32_t rel = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(target) - (site + 4));
  std::memcpy(buffer_.writable_at(site), &rel, 4);
}

void Emitter::call_function(const void* fn) {
  mov(Xbyak::util::rax, reinterpret_cast<std::uint64_t>(fn));
  call(Xbyak::util::rax);
}

Address gpr(unsigned n) { return dword[kCpu + static_cast<int>(offsetof(Cpu, r) + 4 * n)]; }
Address cr_field_byte(unsigned field) { return byte[kCpu + static_cast<int>(offsetof(Cpu, cr) + field)]; }
Address fpr(unsigned n) { return qword[kCpu + static_cast<int>(offsetof(Cpu, f) + 8 * n)]; }
Address cpu_word(std::size_t offset) { return dword[kCpu + static_cast<int>(offset)]; }
Address cpu_byte(std::size_t offset) { return byte[kCpu + static_cast<int>(offset)]; }
Address ctx_qword(std::size_t offset) { return qword[kCtx + static_cast<int>(offset)]; }
Address ctx_byte(std::size_t offset) { return byte[kCtx + static_cast<int>(offset)]; }

}  // namespace ppcsim::jit
