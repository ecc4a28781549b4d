#include "register_use.h"

#include "isa.hpp"

namespace campaign {

namespace {

bool is_floating(ppcsim::Form form) {
  using ppcsim::Form;
  switch (form) {
    case Form::D_FMEM:
    case Form::D_FMEMU:
    case Form::X_FMEM:
    case Form::X_FMEMU:
    case Form::X_FUNARY:
    case Form::X_FCMP:
    case Form::X_MFFS:
    case Form::X_MCRFS:
    case Form::X_MTFSFI:
    case Form::X_MTFSB:
    case Form::XFL_MTFSF:
    case Form::A_FARITH:
    case Form::A_FMUL:
    case Form::A_FMADD:
    case Form::A_FUNARY:
      return true;
    default:
      return false;
  }
}

}  // namespace

RegisterSet registers_named(std::uint32_t word) {
  constexpr std::uint32_t kAll = 0xffffffffu;
  ppcsim::Decoded decoded;
  if (!ppcsim::decode(word, decoded)) return {kAll, kAll};
  RegisterSet set;
  // d, a, b and c hold every register operand of every form (and, in some
  // forms, other small numbers: marking those too is only less precise).
  // Only floating-point forms name FPRs.
  const bool floating = is_floating(ppcsim::insn_table()[decoded.id].form);
  for (const unsigned field : {decoded.insn.d, decoded.insn.a, decoded.insn.b, decoded.insn.c})
    if (field < 32) {
      set.gpr |= std::uint32_t{1} << field;
      if (floating) set.fpr |= std::uint32_t{1} << field;
    }
  const unsigned primary = word >> 26, extended = (word >> 1) & 0x3ff, rt = (word >> 21) & 31;
  if (primary == 46 || primary == 47) set.gpr |= kAll << rt;  // lmw, stmw: RT..r31
  // lswx, lswi, stswx, stswi: registers in turn, wrapping from r31 to r0.
  if (primary == 31 && (extended == 533 || extended == 597 || extended == 661 || extended == 725)) set.gpr = kAll;
  // sc: the call number in r0, arguments and results from r3 on.
  if (primary == 17) set.gpr |= 0x1fffu & ~0x6u;
  return set;
}

RegisterEffect register_effect(std::uint32_t word) {
  const RegisterSet named = registers_named(word);
  return RegisterEffect{named, {}, named};
}

}  // namespace campaign
