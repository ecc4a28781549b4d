#include "disasm.hpp"

#include <cstdio>

#include "isa.hpp"

// The text is what binutils' objdump -d prints for the word (extended
// mnemonics, decimal immediates, condition-register bits as 4*crN+eq,
// branch targets as bare hex addresses), less objdump's tab and its
// <symbol> note after a target.
namespace ppcsim {
namespace {

std::string hex(std::uint32_t v, const char* prefix = "0x") {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%x", prefix, v);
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
std::string num(std::int64_t v) { return std::to_string(v); }

// Operands joined by commas.
std::string join(std::initializer_list<std::string> parts) {
  std::string s;
  for (const std::string& p : parts) {
    if (!s.empty()) s += ',';
    s += p;
  }
  return s;
}

// A condition-register bit: "eq" in cr0, "4*cr7+so" elsewhere.
std::string cr_bit(unsigned bit) {
  static const char* const names[] = {"lt", "gt", "eq", "so"};
  if (bit < 4) return names[bit];
  std::string s = "4*";
  s += cr(bit / 4);
  s += '+';
  s += names[bit % 4];
  return s;
}

// The optional leading field of compares and conditional branches.
std::string cr_field_prefix(unsigned field) {
  if (field == 0) return "";
  std::string s = cr(field);
  s += ',';
  return s;
}

struct Text {
  std::string mnemonic, operands;
};

// bc/bclr/bcctr by BO: the condition's name, or empty for the plain form.
// hint: '+'/'-' from the at bits (BO = 0bxx11y with y as the low bit of a
// pair) or, for the y bit of the older books, from the displacement's sign.
bool branch_condition(unsigned bo, unsigned bi, bool has_target, std::int32_t displacement, std::string& name,
                      bool& uses_bi_field, char& hint) {
  static const char* const if_true[] = {"lt", "gt", "eq", "so"};
  static const char* const if_false[] = {"ge", "le", "ne", "ns"};
  hint = 0;
  uses_bi_field = false;
  // The y bit of the older books shows only where there is no target:
  // on conditional branches the at bits of later ones are read instead.
  (void)displacement;
  auto y_hint = [&](bool y) {
    if (y && !has_target) hint = '+';
  };
  switch (bo) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 12:
    case 13:
    case 14:
    case 15: {
      name = (bo & 8) ? if_true[bi % 4] : if_false[bi % 4];
      uses_bi_field = true;
      if (bo & 2)
        hint = (bo & 1) ? '+' : '-';
      else
        y_hint(bo & 1);
      return true;
    }
    case 16:
    case 17:
    case 18:
    case 19:
      name = bo & 2 ? "dz" : "dnz";
      y_hint(bo & 1);
      return true;
    case 24:
    case 25:
    case 26:
    case 27:
      name = bo & 2 ? "dz" : "dnz";
      hint = (bo & 1) ? '+' : '-';
      return true;
    case 0:
    case 1:
    case 2:
    case 3:
    case 8:
    case 9:
    case 10:
    case 11:
      name = std::string(bo & 2 ? "dz" : "dnz") + (bo & 8 ? "t" : "f");
      y_hint(bo & 1);
      return true;
    case 20:
      name = "";  // always
      return true;
    default:
      return false;
  }
}

Text branch(std::uint32_t w, std::uint32_t pc, const Decoded& dec, Form form) {
  const unsigned bo = field::BO.of(w), bi = field::BI.of(w);
  const bool lk = field::LK.of(w), aa = form == Form::B && field::AA.of(w);
  const std::int32_t disp = form == Form::B ? dec.insn.branch.target : 0;
  const std::string target = form == Form::B ? hex(aa ? static_cast<std::uint32_t>(disp) : pc + disp, "") : "";
  const char* tail = form == Form::XL_BCLR ? (dec.id == InsnId::bclr ? "lr" : "ctr") : "";
  std::string name;
  bool field = false;
  char hint = 0;
  const bool named_form = branch_condition(bo, bi, form == Form::B, disp, name, field, hint) &&
                          !(bo == 20 && form == Form::B) && !(form == Form::XL_BCLR && field::BH.of(w));
  if (!named_form) {
    std::string m = form == Form::B ? "bc" : (dec.id == InsnId::bclr ? "bclr" : "bcctr");
    if (lk) m += 'l';
    if (aa) m += 'a';
    std::string ops = num(bo) + "," + cr_bit(bi);
    if (form == Form::B) ops += "," + target;
    return {m, ops};
  }
  std::string m = "b" + name + tail;
  if (lk) m += 'l';
  if (aa) m += 'a';
  if (hint) m += hint;
  std::string ops;
  if (field)
    ops = form == Form::B ? cr_field_prefix(bi / 4) + target : (bi / 4 ? cr(bi / 4) : "");
  else if (bo != 20 && bo != 16 && bo != 17 && bo != 18 && bo != 19 && (bo & ~1u) != 24 && (bo & ~1u) != 26)
    ops = form == Form::B ? cr_bit(bi) + "," + target : cr_bit(bi);
  else
    ops = target;
  return {m, ops};
}

// Trap conditions by TO, as objdump names them.
const char* trap_condition(unsigned to) {
  switch (to) {
    case 1:
      return "lgt";
    case 2:
      return "llt";
    case 4:
      return "eq";
    case 5:
      return "lge";
    case 6:
      return "lle";
    case 8:
      return "gt";
    case 12:
      return "ge";
    case 16:
      return "lt";
    case 20:
      return "le";
    case 24:
      return "ne";
    case 31:
      return "u";
    default:
      return nullptr;
  }
}

}  // namespace

std::string disassemble(std::uint32_t w, std::uint32_t pc) {
  Decoded dec;
  if (!decode(w, dec)) return ".long " + hex(w);
  const InsnInfo& e = insn_table()[dec.id];
  std::string m = variant_mnemonic(dec.id, dec.variant);
  if (m.empty()) m = std::string(e.mnemonic);
  const std::string dot = field::RC.of(w) ? "." : "";
  const unsigned rt = field::RT.of(w), ra = field::RA.of(w), rb = field::RB.of(w);
  const unsigned mb = field::MB.of(w), me = field::ME.of(w);
  const auto simm = static_cast<std::int32_t>(field::SI.of(w));
  const unsigned uimm = field::UI.of(w);
  const unsigned bf = field::BF.of(w), bfa = field::BFA.of(w), l = field::L.of(w);
  // (RA|0): register 0 reads as the number 0.
  const std::string ra0 = ra ? r(ra) : "0";
  Text t{m, ""};
  switch (e.form) {
    case Form::D_ARITH:
      t.operands = join({r(rt), r(ra), num(simm)});
      break;
    case Form::D_ADDI:
    case Form::D_ADDIS:
      if (ra == 0)
        t = {e.form == Form::D_ADDI ? "li" : "lis", join({r(rt), num(simm)})};
      else
        t.operands = join({r(rt), r(ra), num(simm)});
      break;
    case Form::D_LOGIC:
    case Form::D_LOGICS:
      if (dec.id == InsnId::ori && rt == 0 && ra == 0 && uimm == 0)
        t = {"nop", ""};
      else
        t.operands = join({r(ra), r(rt), num(uimm)});
      break;
    case Form::D_CMP:
    case Form::D_CMPL: {
      const bool logical = e.form == Form::D_CMPL;
      t = {std::string(logical ? "cmpl" : "cmp") + (l ? "di" : "wi"),
           cr_field_prefix(bf) + join({r(ra), logical ? num(uimm) : num(simm)})};
      break;
    }
    case Form::D_TRAP:
      if (const char* c = trap_condition(rt))
        t = {std::string("tw") + c + "i", join({r(ra), num(simm)})};
      else
        t.operands = join({num(rt), r(ra), num(simm)});
      break;
    case Form::D_MEM:
    case Form::D_MEMU:
      t.operands = r(rt) + "," + num(simm) + "(" + ra0 + ")";
      break;
    case Form::D_FMEM:
    case Form::D_FMEMU:
      t.operands = f(rt) + "," + num(simm) + "(" + ra0 + ")";
      break;
    case Form::B:
    case Form::XL_BCLR:
      t = branch(w, pc, dec, e.form);
      break;
    case Form::I: {
      const std::int32_t off = dec.insn.branch.target;
      t.operands = hex(field::AA.of(w) ? static_cast<std::uint32_t>(off) : pc + static_cast<std::uint32_t>(off), "");
      break;
    }
    case Form::SC:
    case Form::XL_NONE:
    case Form::X_NONE:
      if (dec.id == InsnId::sync && field::SYNC_L.of(w) < 2) t.mnemonic = field::SYNC_L.of(w) ? "lwsync" : "hwsync";
      break;
    case Form::XL_CR:
      if (dec.id == InsnId::crxor && rt == ra && ra == rb)
        t = {"crclr", cr_bit(rt)};
      else if (dec.id == InsnId::creqv && rt == ra && ra == rb)
        t = {"crset", cr_bit(rt)};
      else if (dec.id == InsnId::cror && ra == rb)
        t = {"crmove", join({cr_bit(rt), cr_bit(ra)})};
      else if (dec.id == InsnId::crnor && ra == rb)
        t = {"crnot", join({cr_bit(rt), cr_bit(ra)})};
      else
        t.operands = join({cr_bit(rt), cr_bit(ra), cr_bit(rb)});
      break;
    case Form::XL_MCRF:
      t.operands = join({cr(bf), cr(bfa)});
      break;
    case Form::M_IMM:
      if (dec.id == InsnId::rlwinm) {
        const unsigned sh = rb;
        if (mb == 0 && me == 31)
          t = {"rotlwi" + dot, join({r(ra), r(rt), num(sh)})};
        else if (sh == 0 && me == 31)
          t = {"clrlwi" + dot, join({r(ra), r(rt), num(mb)})};
        else if (mb == 0 && me == 31 - sh)
          t = {"slwi" + dot, join({r(ra), r(rt), num(sh)})};
        else if (me == 31 && sh == 32 - mb)
          t = {"srwi" + dot, join({r(ra), r(rt), num(mb)})};
        else if (sh == 0 && mb == 0)
          t = {"clrrwi" + dot, join({r(ra), r(rt), num(31 - me)})};
        else
          t.operands = join({r(ra), r(rt), num(sh), num(mb), num(me)});
      } else {
        t.operands = join({r(ra), r(rt), num(rb), num(mb), num(me)});
      }
      break;
    case Form::M_REG:
      if (mb == 0 && me == 31)
        t = {"rotlw" + dot, join({r(ra), r(rt), r(rb)})};
      else
        t.operands = join({r(ra), r(rt), r(rb), num(mb), num(me)});
      break;
    case Form::X_LOGIC:
      if (dec.id == InsnId::or_ && rt == rb)
        t = {"mr" + dot, join({r(ra), r(rt)})};
      else if (dec.id == InsnId::nor && rt == rb)
        t = {"not" + dot, join({r(ra), r(rt)})};
      else
        t.operands = join({r(ra), r(rt), r(rb)});
      break;
    case Form::X_UNARY:
      t.operands = join({r(ra), r(rt)});
      break;
    case Form::X_SRAWI:
      t.operands = join({r(ra), r(rt), num(rb)});
      break;
    case Form::X_CMP: {
      const bool logical = dec.id == InsnId::cmpl;
      t = {std::string(logical ? "cmpl" : "cmp") + (l ? "d" : "w"), cr_field_prefix(bf) + join({r(ra), r(rb)})};
      break;
    }
    case Form::X_TRAP:
      if (rt == 31 && ra == 0 && rb == 0)
        t = {"trap", ""};
      else if (const char* c = trap_condition(rt))
        t = {std::string("tw") + c, join({r(ra), r(rb)})};
      else
        t.operands = join({num(rt), r(ra), r(rb)});
      break;
    case Form::X_MEM:
    case Form::X_MEMU:
      t.operands = join({r(rt), ra0, r(rb)});
      break;
    case Form::X_FMEM:
    case Form::X_FMEMU:
      t.operands = join({f(rt), ra0, r(rb)});
      break;
    case Form::X_CACHE:
      t.operands = join({ra0, r(rb)});
      break;
    case Form::X_MFCR:
      t.operands = r(rt);
      break;
    case Form::X_MCRXR:
      t.operands = cr(bf);
      break;
    case Form::X_LSWI:
      t.operands = join({r(rt), ra0, num(rb)});
      break;
    case Form::X_FUNARY:
    case Form::A_FUNARY:
      t.operands = join({f(rt), f(rb)});
      break;
    case Form::X_FCMP:
      t.operands = join({cr(bf), f(ra), f(rb)});
      break;
    case Form::X_MFFS:
      t.operands = f(rt);
      break;
    case Form::X_MCRFS:
      t.operands = join({cr(bf), cr(bfa)});
      break;
    case Form::X_MTFSFI:
      t.operands = join({num(bf), num(field::U.of(w))});
      break;
    case Form::X_MTFSB:
      t.operands = num(rt);
      break;
    case Form::XFL_MTFSF:
      t.operands = join({num(field::FLM.of(w)), f(rb)});
      break;
    case Form::A_FARITH:
      t.operands = join({f(rt), f(ra), f(rb)});
      break;
    case Form::A_FMUL:
      t.operands = join({f(rt), f(ra), f(field::FRC.of(w))});
      break;
    case Form::A_FMADD:
      t.operands = join({f(rt), f(ra), f(field::FRC.of(w)), f(rb)});
      break;
    case Form::XFX_MTCRF: {
      const unsigned fxm = field::FXM.of(w);
      if (fxm == 0xff)
        t = {"mtcr", r(rt)};
      else
        t.operands = join({num(fxm), r(rt)});
      break;
    }
    case Form::XFX_MFSPR:
      if (dec.variant == 3)
        t.operands = join({r(rt), num(dec.insn.spr.spr)});
      else
        t.operands = r(rt);
      break;
    case Form::XFX_MFTB: {
      const unsigned tbr = field::spr(w);  // split in halves like an SPR number
      if (tbr == 268)
        t = {"mftb", r(rt)};
      else if (tbr == 269)
        t = {"mftbu", r(rt)};
      else
        t.operands = join({r(rt), num(tbr)});
      break;
    }
    case Form::XFX_MTSPR:
      t.operands = dec.variant == 3 ? join({num(dec.insn.spr.spr), r(rt)}) : r(rt);
      break;
    case Form::XO:
    case Form::XO_NOOE:
      t.operands = join({r(rt), r(ra), r(rb)});
      break;
    case Form::XO_UNARY:
      t.operands = join({r(rt), r(ra)});
      break;
  }
  return t.operands.empty() ? t.mnemonic : t.mnemonic + " " + t.operands;
}

}  // namespace ppcsim
