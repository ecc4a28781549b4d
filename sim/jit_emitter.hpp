// The translator's x86-64 emitter: xbyak's typed assembler writing into the
// writable view of a CodeBuffer, plus what the translator needs on top of it
// (jumps to executable addresses, jumps patched later for chaining, condition
// codes as values, and where guest state lives). No instruction bytes are
// written anywhere else.
#pragma once

#include <xbyak/xbyak.h>
#include <cstddef>
#include <cstdint>

#include "jit_code_buffer.hpp"
#include "machine.hpp"

namespace ppcsim::jit {

// Host registers with a fixed job in translated code.
inline const Xbyak::Reg64 kCpu = Xbyak::util::rbx;   // the Cpu struct (the Jit's context right before it)
inline const Xbyak::Reg64 kMem = Xbyak::util::r12;   // guest address 0
inline const Xbyak::Reg64 kLeft = Xbyak::util::r14;  // the instruction budget

enum class Cond { O, NO, B, AE, E, NE, BE, A, S, NS, P, NP, L, GE, LE, G };

// The executable address of a jump's 32-bit displacement, to point it
// elsewhere later.
using JumpSite = const std::uint8_t*;

class Emitter : public Xbyak::CodeGenerator {
 public:
  explicit Emitter(CodeBuffer& buffer);

  // The executable address of the next instruction.
  const std::uint8_t* here() const { return buffer_.executable_at(getCurr()); }
  std::size_t used() const { return getSize(); }
  std::size_t room() const { return buffer_.size() - getSize(); }
  void rewind(std::size_t offset) { setSize(offset); }

  void jump_to(const void* target);
  void jump_to(Cond c, const void* target);
  void call_to(const void* target);
  void jump(Cond c, const Xbyak::Label& to);  // always near, so it can be patched
  void set(Cond c, const Xbyak::Reg8& r);
  void move_if(Cond c, const Xbyak::Reg& to, const Xbyak::Operand& from);
  // A jump to the next instruction, to be pointed elsewhere by patch().
  JumpSite open_jump();
  // The site of the near jump just emitted.
  JumpSite last_jump_site() const { return here() - 4; }
  // Points the jump whose displacement is at site to target.
  void patch(JumpSite site, const void* target);
  // mov rax, fn; call rax (helpers are anywhere in the host).
  void call_function(const void* fn);

 private:
  CodeBuffer& buffer_;
};

// Guest state and the Jit's context (Machine::translator_context), both
// addressed from kCpu.
Xbyak::Address gpr(unsigned n);
Xbyak::Address cr_field_byte(unsigned field);
Xbyak::Address fpr(unsigned n);
Xbyak::Address cpu_word(std::size_t offset);
Xbyak::Address cpu_byte(std::size_t offset);
Xbyak::Address ctx_qword(std::size_t offset);
Xbyak::Address ctx_dword(std::size_t offset);
Xbyak::Address ctx_word(std::size_t offset);
Xbyak::Address ctx_byte(std::size_t offset);

inline Xbyak::Reg32 r32(int index) { return Xbyak::Reg32(index); }
inline Xbyak::Reg64 r64(int index) { return Xbyak::Reg64(index); }

}  // namespace ppcsim::jit
