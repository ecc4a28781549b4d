#include "disasm.hpp"

#include <cstdio>

#include "isa.hpp"

namespace ppcsim {
namespace {

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// Appending rather than "r" + std::to_string(n): GCC 12 warns falsely
// (-Wrestrict) about the inlined concatenation.
std::string named(const char* prefix, unsigned n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}
std::string r(unsigned n) { return named("r", n); }
std::string f(unsigned n) { return named("f", n); }
std::string cr(unsigned n) { return named("cr", n); }
std::string num(std::int32_t v) { return std::to_string(v); }

}  // namespace

std::string disassemble(std::uint32_t w, std::uint32_t pc) {
  Decoded dec;
  if (!decode(w, dec)) return ".long " + hex(w);
  const InsnInfo& e = insn_table()[dec.id];
  std::string m = variant_mnemonic(dec.id, dec.variant);
  if (m.empty()) m = std::string(e.mnemonic);
  const unsigned rt = (w >> 21) & 31, ra = (w >> 16) & 31, rb = (w >> 11) & 31;
  const std::int32_t simm = static_cast<std::int16_t>(w & 0xffff);
  const unsigned uimm = w & 0xffff;
  const std::string rel = [&] {
    const std::int32_t off = dec.insn.imm;
    const std::uint32_t target =
        (dec.variant & kAa) ? static_cast<std::uint32_t>(off) : pc + static_cast<std::uint32_t>(off);
    return hex(target);
  }();
  std::string ops;
  switch (e.form) {
    case Form::D_ARITH:
    case Form::D_ADDI:
      ops = r(rt) + "," + r(ra) + "," + num(simm);
      break;
    case Form::D_ADDIS:
      ops = r(rt) + "," + r(ra) + "," + hex(uimm);
      break;
    case Form::D_LOGIC:
    case Form::D_LOGICS:
      ops = r(ra) + "," + r(rt) + "," + hex(uimm);
      break;
    case Form::D_CMP:
      ops = cr(rt >> 2) + "," + num(rt & 1) + "," + r(ra) + "," + num(simm);
      break;
    case Form::D_CMPL:
      ops = cr(rt >> 2) + "," + num(rt & 1) + "," + r(ra) + "," + hex(uimm);
      break;
    case Form::D_TRAP:
      ops = num(static_cast<std::int32_t>(rt)) + "," + r(ra) + "," + num(simm);
      break;
    case Form::D_MEM:
    case Form::D_MEMU:
      ops = r(rt) + "," + num(simm) + "(" + r(ra) + ")";
      break;
    case Form::D_FMEM:
    case Form::D_FMEMU:
      ops = f(rt) + "," + num(simm) + "(" + r(ra) + ")";
      break;
    case Form::B:
      ops = num(static_cast<std::int32_t>(rt)) + "," + num(static_cast<std::int32_t>(ra)) + "," + rel;
      break;
    case Form::I:
      ops = rel;
      break;
    case Form::SC:
    case Form::XL_NONE:
    case Form::X_NONE:
      break;
    case Form::XL_BCLR:
      ops = num(static_cast<std::int32_t>(rt)) + "," + num(static_cast<std::int32_t>(ra));
      break;
    case Form::XL_CR:
      ops = num(static_cast<std::int32_t>(rt)) + "," + num(static_cast<std::int32_t>(ra)) + "," +
            num(static_cast<std::int32_t>(rb));
      break;
    case Form::XL_MCRF:
      ops = cr(rt >> 2) + "," + cr(ra >> 2);
      break;
    case Form::M_IMM:
    case Form::M_REG:
      ops = r(ra) + "," + r(rt) + "," + (e.form == Form::M_IMM ? num(static_cast<std::int32_t>(rb)) : r(rb)) + "," +
            num(static_cast<std::int32_t>((w >> 6) & 31)) + "," + num(static_cast<std::int32_t>((w >> 1) & 31));
      break;
    case Form::X_LOGIC:
      ops = r(ra) + "," + r(rt) + "," + r(rb);
      break;
    case Form::X_UNARY:
      ops = r(ra) + "," + r(rt);
      break;
    case Form::X_SRAWI:
      ops = r(ra) + "," + r(rt) + "," + num(static_cast<std::int32_t>(rb));
      break;
    case Form::X_CMP:
      ops = cr(rt >> 2) + "," + num(rt & 1) + "," + r(ra) + "," + r(rb);
      break;
    case Form::X_TRAP:
      ops = num(static_cast<std::int32_t>(rt)) + "," + r(ra) + "," + r(rb);
      break;
    case Form::X_MEM:
    case Form::X_MEMU:
    case Form::XO:
    case Form::XO_NOOE:
      ops = r(rt) + "," + r(ra) + "," + r(rb);
      break;
    case Form::X_FMEM:
    case Form::X_FMEMU:
      ops = f(rt) + "," + r(ra) + "," + r(rb);
      break;
    case Form::X_CACHE:
      ops = r(ra) + "," + r(rb);
      break;
    case Form::X_MFCR:
      ops = r(rt);
      break;
    case Form::X_MCRXR:
      ops = cr(rt >> 2);
      break;
    case Form::X_LSWI:
      ops = r(rt) + "," + r(ra) + "," + num(static_cast<std::int32_t>(rb));
      break;
    case Form::X_FUNARY:
    case Form::A_FUNARY:
      ops = f(rt) + "," + f(rb);
      break;
    case Form::A_FARITH:
      ops = f(rt) + "," + f(ra) + "," + f(rb);
      break;
    case Form::A_FMUL:
      ops = f(rt) + "," + f(ra) + "," + f((w >> 6) & 31);
      break;
    case Form::A_FMADD:
      ops = f(rt) + "," + f(ra) + "," + f((w >> 6) & 31) + "," + f(rb);
      break;
    case Form::X_FCMP:
      ops = cr(rt >> 2) + "," + f(ra) + "," + f(rb);
      break;
    case Form::X_MFFS:
      ops = f(rt);
      break;
    case Form::X_MCRFS:
      ops = cr(rt >> 2) + "," + cr(ra >> 2);
      break;
    case Form::X_MTFSFI:
      ops = num(static_cast<std::int32_t>(rt >> 2)) + "," + num(static_cast<std::int32_t>((w >> 12) & 0xf));
      break;
    case Form::X_MTFSB:
      ops = num(static_cast<std::int32_t>(rt));
      break;
    case Form::XFL_MTFSF:
      ops = num(static_cast<std::int32_t>((w >> 17) & 0xff)) + "," + f(rb);
      break;
    case Form::XFX_MTCRF:
      ops = hex((w >> 12) & 0xff) + "," + r(rt);
      break;
    case Form::XFX_MFSPR:
    case Form::XFX_MFTB:
      ops = r(rt);
      if (dec.variant == 3 || e.form == Form::XFX_MFTB) {
        ops += ',';
        ops += num(dec.insn.imm);
      }
      break;
    case Form::XFX_MTSPR:
      ops = (dec.variant == 3 ? num(dec.insn.imm) + "," : "") + r(rt);
      break;
    case Form::XO_UNARY:
      ops = r(rt) + "," + r(ra);
      break;
  }
  return ops.empty() ? m : m + " " + ops;
}

}  // namespace ppcsim
