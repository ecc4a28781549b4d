#include "isa.hpp"

#include <array>

namespace ppcsim {
namespace {

using namespace use;
constexpr InsnInfo kTable[] = {
#define INSN(id, mn, po, xo, form, fn, reads, writes, flow, jit) \
  {mn, po, xo, Form::form, reads, writes, Flow::flow, Translation::jit},
#include "insn_table.def"
#undef INSN
};
static_assert(std::size(kTable) == kInsnCount);

constexpr std::uint16_t kNone = 0xffff;

// A forms: the extended opcode is five bits, below the FRC field.
constexpr bool is_a_form(Form f) {
  return f == Form::A_FARITH || f == Form::A_FMUL || f == Form::A_FMADD || f == Form::A_FUNARY;
}

// Lookup tables built from kTable: by primary opcode, and by extended
// opcode for the primaries that have one.
struct Lookup {
  std::array<std::uint16_t, 64> primary{};
  std::array<std::uint16_t, 64> any_xo{};
  std::array<std::array<std::uint16_t, 1024>, 64>* ext = nullptr;

  Lookup() {
    static std::array<std::array<std::uint16_t, 1024>, 64> storage;
    ext = &storage;
    primary.fill(kNone);
    any_xo.fill(kNone);
    for (auto& row : storage) row.fill(kNone);
    for (std::uint16_t i = 0; i < kInsnCount; ++i) {
      const InsnInfo& e = kTable[i];
      if (e.xo == -1) {
        primary[e.primary] = i;
      } else if (e.xo == kAnyXo) {
        any_xo[e.primary] = i;
      } else if (e.form == Form::XO || e.form == Form::XO_UNARY) {
        storage[e.primary][e.xo] = i;        // OE = 0
        storage[e.primary][e.xo | 512] = i;  // OE = 1
      } else if (is_a_form(e.form)) {
        for (int frc = 0; frc < 32; ++frc) storage[e.primary][e.xo | frc << 5] = i;
      } else {
        storage[e.primary][e.xo] = i;
      }
    }
  }
};

const Lookup& lookup() {
  static const Lookup l;
  return l;
}

bool has_extended(int primary) { return primary == 19 || primary == 31 || primary == 59 || primary == 63; }

// The 4-bit fields an 8-bit field selector (mtcrf FXM, mtfsf FLM) names,
// as a mask of the 32-bit register.
std::uint32_t field_mask(unsigned selector) {
  std::uint32_t mask = 0;
  for (int f = 0; f < 8; ++f)
    if (selector & (0x80u >> f)) mask |= 0xf0000000u >> (4 * f);
  return mask;
}

std::int32_t sext16(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xffff); }

}  // namespace

std::span<const InsnInfo> insn_table() { return kTable; }

bool decode(std::uint32_t w, Decoded& out) {
  const Lookup& l = lookup();
  const unsigned po = w >> 26;
  std::uint16_t idx = kNone;
  if (has_extended(static_cast<int>(po))) {
    idx = (*l.ext)[po][(w >> 1) & 0x3ff];
    if (idx == kNone) idx = l.any_xo[po];
  } else {
    idx = l.primary[po];
  }
  if (idx == kNone) return false;
  // bcctr cannot decrement CTR: with BO[2] clear it is an invalid form.
  if (idx == bcctr && !((w >> 21) & 4)) return false;

  const unsigned rt = (w >> 21) & 31, ra = (w >> 16) & 31, rb = (w >> 11) & 31;
  const std::uint8_t ra0 = ra ? static_cast<std::uint8_t>(ra) : kZeroReg;
  const int rc = static_cast<int>(w & 1);
  Insn n{0, 0, static_cast<std::uint8_t>(rt), static_cast<std::uint8_t>(ra), static_cast<std::uint8_t>(rb), 0, w};
  int variant = 0;

  switch (kTable[idx].form) {
    case Form::D_ARITH:
    case Form::D_TRAP:
      n.imm = sext16(w);
      break;
    case Form::D_ADDI:
    case Form::D_MEM:
    case Form::D_FMEM:
      n.a = ra0;
      n.imm = sext16(w);
      break;
    case Form::D_ADDIS:
      n.a = ra0;
      n.imm = static_cast<std::int32_t>((w & 0xffff) << 16);
      break;
    case Form::D_MEMU:
    case Form::D_FMEMU:
      n.imm = sext16(w);
      break;
    case Form::D_LOGIC:
    case Form::D_LOGICS:
      n.d = static_cast<std::uint8_t>(ra);
      n.a = static_cast<std::uint8_t>(rt);
      n.imm = static_cast<std::int32_t>(kTable[idx].form == Form::D_LOGIC ? (w & 0xffff) : (w & 0xffff) << 16);
      break;
    case Form::D_CMP:
    case Form::D_CMPL:
      n.d = static_cast<std::uint8_t>(rt >> 2);
      n.c = static_cast<std::uint8_t>(rt & 1);  // L
      n.imm = kTable[idx].form == Form::D_CMP ? sext16(w) : static_cast<std::int32_t>(w & 0xffff);
      break;
    case Form::B: {
      n.d = static_cast<std::uint8_t>(rt);              // BO
      n.a = static_cast<std::uint8_t>(ra >> 2);         // CR field of BI
      n.b = static_cast<std::uint8_t>(8u >> (ra & 3));  // bit of BI in its field
      n.c = static_cast<std::uint8_t>(ra);              // BI
      n.imm = static_cast<std::int16_t>(w & 0xfffc);
      variant = static_cast<int>(w & 1) * kLk + static_cast<int>((w >> 1) & 1) * kAa;
      break;
    }
    case Form::I: {
      std::uint32_t li = w & 0x03fffffc;
      n.imm = static_cast<std::int32_t>(li << 6) >> 6;
      variant = static_cast<int>(w & 1) * kLk + static_cast<int>((w >> 1) & 1) * kAa;
      break;
    }
    case Form::SC:
    case Form::XL_NONE:
    case Form::X_NONE:
      break;
    case Form::XL_BCLR:
      n.d = static_cast<std::uint8_t>(rt);
      n.a = static_cast<std::uint8_t>(ra >> 2);
      n.b = static_cast<std::uint8_t>(8u >> (ra & 3));
      n.c = static_cast<std::uint8_t>(ra);
      variant = static_cast<int>(w & 1) * kLk;
      break;
    case Form::XL_CR:
      break;  // d, a, b are the bit numbers BT, BA, BB
    case Form::XL_MCRF:
      n.d = static_cast<std::uint8_t>(rt >> 2);
      n.a = static_cast<std::uint8_t>(ra >> 2);
      break;
    case Form::M_IMM:
    case Form::M_REG: {
      const unsigned mb = (w >> 6) & 31, me = (w >> 1) & 31;
      n.d = static_cast<std::uint8_t>(ra);
      n.a = static_cast<std::uint8_t>(rt);
      n.b = static_cast<std::uint8_t>(rb);  // SH or RB
      n.imm = static_cast<std::int32_t>(rotate_mask(mb, me));
      variant = rc;
      break;
    }
    case Form::X_LOGIC:
    case Form::X_UNARY:
    case Form::X_SRAWI:
      n.d = static_cast<std::uint8_t>(ra);
      n.a = static_cast<std::uint8_t>(rt);
      variant = rc;
      break;
    case Form::X_CMP:
      n.d = static_cast<std::uint8_t>(rt >> 2);
      n.c = static_cast<std::uint8_t>(rt & 1);
      break;
    case Form::X_TRAP:
      break;
    case Form::X_MEMU:
    case Form::X_FMEMU:
      variant = 1;  // indexed: the offset is RB
      break;
    case Form::X_MEM:
    case Form::X_FMEM:
    case Form::X_CACHE:
      n.a = ra0;
      variant = 1;
      break;
    case Form::X_MFCR:
      break;
    case Form::X_MCRXR:
      n.d = static_cast<std::uint8_t>(rt >> 2);
      break;
    case Form::X_LSWI:
      n.a = ra0;
      n.b = static_cast<std::uint8_t>(rb ? rb : 32);
      break;
    case Form::X_FUNARY:
    case Form::X_MFFS:
    case Form::X_MTFSB:
    case Form::A_FARITH:
    case Form::A_FMUL:
    case Form::A_FMADD:
    case Form::A_FUNARY:
      n.c = static_cast<std::uint8_t>((w >> 6) & 31);  // FRC of A forms
      variant = rc;
      break;
    case Form::X_FCMP:
      n.d = static_cast<std::uint8_t>(rt >> 2);
      break;
    case Form::X_MCRFS:
      n.d = static_cast<std::uint8_t>(rt >> 2);
      n.a = static_cast<std::uint8_t>(ra >> 2);
      break;
    case Form::X_MTFSFI:
      n.d = static_cast<std::uint8_t>(rt >> 2);
      n.imm = static_cast<std::int32_t>((w >> 12) & 0xf);
      variant = rc;
      break;
    case Form::XFL_MTFSF:
      n.imm = static_cast<std::int32_t>(field_mask((w >> 17) & 0xff));
      variant = rc;
      break;
    case Form::XFX_MTCRF:
      n.a = static_cast<std::uint8_t>(rt);
      n.imm = static_cast<std::int32_t>(field_mask((w >> 12) & 0xff));
      break;
    case Form::XFX_MFSPR:
    case Form::XFX_MTSPR:
    case Form::XFX_MFTB: {
      const unsigned spr = ((w >> 16) & 31) | (((w >> 11) & 31) << 5);
      n.imm = static_cast<std::int32_t>(spr);
      if (kTable[idx].form == Form::XFX_MFTB) break;
      if (spr == 1)
        variant = kSprXer;
      else if (spr == 8)
        variant = kSprLr;
      else if (spr == 9)
        variant = kSprCtr;
      else
        variant = 3;  // any other register: the handler reports it
      break;
    }
    case Form::XO:
      variant = rc + static_cast<int>((w >> 10) & 1) * kOe;
      break;
    case Form::XO_UNARY:
      variant = rc + static_cast<int>((w >> 10) & 1) * kOe;
      break;
    case Form::XO_NOOE:
      variant = rc;
      break;
  }
  out.id = static_cast<InsnId>(idx);
  out.variant = variant;
  out.insn = n;
  return true;
}

std::string variant_mnemonic(InsnId id, int v) {
  const InsnInfo& e = kTable[id];
  std::string m(e.mnemonic);
  switch (e.form) {
    case Form::XO:
    case Form::XO_UNARY:
      return m + ((v & kOe) ? "o" : "") + ((v & kRc) ? "." : "");
    case Form::M_IMM:
    case Form::M_REG:
    case Form::X_LOGIC:
    case Form::X_UNARY:
    case Form::X_SRAWI:
    case Form::X_FUNARY:
    case Form::X_MFFS:
    case Form::X_MTFSB:
    case Form::X_MTFSFI:
    case Form::XFL_MTFSF:
    case Form::A_FARITH:
    case Form::A_FMUL:
    case Form::A_FMADD:
    case Form::A_FUNARY:
    case Form::XO_NOOE:
      return v < 2 ? m + ((v & kRc) ? "." : "") : std::string();
    case Form::B:
    case Form::I:
      return m + ((v & kLk) ? "l" : "") + ((v & kAa) ? "a" : "");
    case Form::XL_BCLR:
      return v < 2 ? m + ((v & kLk) ? "l" : "") : std::string();
    case Form::XFX_MFSPR: {
      static const char* const names[] = {"mfxer", "mflr", "mfctr", "mfspr"};
      return names[v];
    }
    case Form::XFX_MTSPR: {
      static const char* const names[] = {"mtxer", "mtlr", "mtctr", "mtspr"};
      return names[v];
    }
    default:
      return m;
  }
}

}  // namespace ppcsim
