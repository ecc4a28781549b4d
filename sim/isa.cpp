/*
 * Turns an instruction word into a table row, a variant number and extracted operands, and a row
 * and variant back into a mnemonic. The table and the InsnId enum are expanded from the same
 * insn_table.def, so a row's index is also its InsnId. Opcode lookup arrays are built from the
 * table at compile time; decode finds the row through them, then switches on the row's form to
 * fill the matching operand view. All the tables are constant, so calls share no changing state
 * and need no order.
 */
#include "isa.hpp"

#include <array>

namespace ppcsim {
namespace {

// The register columns name the operands of namespace use.
namespace rows {
using namespace use;
constexpr InsnInfo kTable[] = {
#define INSN(id, mn, po, xo, form, fn, reads, writes, flow, jit) \
  {mn, po, xo, Form::form, reads, writes, Flow::flow, Translation::jit},
#include "insn_table.def"
#undef INSN
};
}  // namespace rows
using rows::kTable;
static_assert(std::size(kTable) == kInsnCount);

constexpr std::uint16_t kNone = 0xffff;

// A forms: the extended opcode is five bits, below the FRC field.
constexpr bool is_a_form(Form f) {
  return f == Form::A_FARITH || f == Form::A_FMUL || f == Form::A_FMADD || f == Form::A_FUNARY;
}

// The primaries with an extended opcode, and their row in Lookup::ext.
constexpr int extended_row(unsigned primary) {
  switch (primary) {
    case 19:
      return 0;
    case 31:
      return 1;
    case 59:
      return 2;
    case 63:
      return 3;
    default:
      return -1;
  }
}

// Lookup tables built from kTable when ppcsim is compiled: by primary
// opcode, and by extended opcode for the primaries that have one.
struct Lookup {
  std::array<std::uint16_t, 64> primary{};
  // Rows that match whatever the extended opcode is; decode asks here only when the slot in ext is
  // empty.
  std::array<std::uint16_t, 64> any_xo{};
  std::array<std::array<std::uint16_t, 1024>, 4> ext{};

  constexpr Lookup() {
    primary.fill(kNone);
    any_xo.fill(kNone);
    for (auto& row : ext) row.fill(kNone);
    for (std::uint16_t i = 0; i < kInsnCount; ++i) {
      const InsnInfo& e = kTable[i];
      if (e.xo == -1) {
        primary[e.primary] = i;
      } else if (e.xo == kAnyXo) {
        any_xo[e.primary] = i;
      } else if (const int r = extended_row(e.primary); r >= 0) {
        auto& row = ext[r];
        if (e.form == Form::XO || e.form == Form::XO_UNARY) {
          // The slot is the ten-bit field decode reads, and its top bit is OE in these forms:
          // extended opcode 266 fills slots 266 and 778.
          row[e.xo] = i;        // OE = 0
          row[e.xo | 512] = i;  // OE = 1
        } else if (is_a_form(e.form)) {
          // The ten-bit index also takes in the FRC operand as its upper five bits, so the row is
          // repeated for each FRC value: extended opcode 21 fills 21, 53, 85 and so on up to 1013.
          for (int frc = 0; frc < 32; ++frc) row[e.xo | frc << 5] = i;
        } else {
          row[e.xo] = i;
        }
      }
    }
  }
};

constexpr Lookup kLookup{};

// The 4-bit fields an 8-bit field selector (mtcrf FXM, mtfsf FLM) names,
// as a mask of the 32-bit register.
std::uint32_t field_mask(unsigned selector) {
  // The selector's highest bit names the leftmost field: 0x81 picks fields 0 and 7 and gives
  // 0xf000000f.
  std::uint32_t mask = 0;
  for (int f = 0; f < 8; ++f)
    if (selector & (0x80u >> f)) mask |= 0xf0000000u >> (4 * f);
  return mask;
}

}  // namespace

std::span<const InsnInfo> insn_table() { return kTable; }

// Writes out only on success; when it returns false, out is as the caller left it.
bool decode(std::uint32_t w, Decoded& out) {
  const Lookup& l = kLookup;
  const unsigned po = field::PO.of(w);
  std::uint16_t idx = kNone;
  if (const int row = extended_row(po); row >= 0) {
    idx = l.ext[row][field::XO_X.of(w)];
    if (idx == kNone) idx = l.any_xo[po];
  } else {
    idx = l.primary[po];
  }
  if (idx == kNone) return false;
  // bcctr cannot decrement CTR: with BO[2] clear it is an invalid form.
  if (idx == bcctr && !(field::BO.of(w) & 4)) return false;

  using namespace field;
  const auto u8 = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
  const std::uint8_t rt = u8(RT.of(w)), ra = u8(RA.of(w)), rb = u8(RB.of(w));
  // In the (RA|0) forms a 0 in the field means the value zero, not r0. It becomes 32, which no
  // five-bit field can hold, so the two stay distinct.
  const std::uint8_t ra0 = ra ? ra : kZeroReg;
  const int rc = static_cast<int>(RC.of(w));
  // LK alone gives 1, AA alone 2, both 3.
  const int link_absolute = static_cast<int>(LK.of(w)) * kLk + static_cast<int>(AA.of(w)) * kAa;
  const auto si = static_cast<std::int32_t>(SI.of(w));
  const auto ui = static_cast<std::int32_t>(UI.of(w));
  // The condition-register bit BI as the branch views hold it.
  const auto branch = [&](std::int32_t target) {
    // For branches the RT field is BO and the RA field is BI. BI is split into a CR field and a
    // mask within its four bits: BI = 10 gives field 2 and mask 2.
    return view::Branch{target, rt, u8(ra >> 2), u8(8u >> (ra & 3)), ra};
  };
  Insn n{};
  n.word = w;
  int variant = 0;

  switch (kTable[idx].form) {
    case Form::D_ARITH:
      n.arith = {si, rt, ra, 0, 0};
      break;
    case Form::D_ADDI:
      n.arith = {si, rt, ra0, 0, 0};
      break;
    case Form::D_ADDIS:
      // Shifted as an unsigned field, so the immediate's top bit becomes the sign: 0x8000 gives
      // 0x80000000, a negative operand.
      n.arith = {static_cast<std::int32_t>(UI.of(w) << 16), rt, ra0, 0, 0};
      break;
    case Form::D_TRAP:
      n.trap = {si, rt, ra, 0, 0};
      break;
    case Form::D_MEM:
    case Form::D_FMEM:
      n.mem = {si, rt, ra0, 0, 0};
      break;
    case Form::D_MEMU:
    case Form::D_FMEMU:
      // Update forms write the address back to RA, so they keep the plain register number;
      // kZeroReg would not name a GPR to write.
      n.mem = {si, rt, ra, 0, 0};
      break;
    case Form::D_LOGIC:
      // Logical and rotate forms write RA and read the RT field (RS), hence the order ra, rt here
      // and below.
      n.logic = {ui, ra, rt, 0, 0};
      break;
    case Form::D_LOGICS:
      n.logic = {static_cast<std::int32_t>(UI.of(w) << 16), ra, rt, 0, 0};
      break;
    case Form::D_CMP:
      n.compare = {si, u8(BF.of(w)), ra, 0, u8(L.of(w))};
      break;
    case Form::D_CMPL:
      n.compare = {ui, u8(BF.of(w)), ra, 0, u8(L.of(w))};
      break;
    case Form::B:
      // The field counts words; the shift makes it bytes, and the dispatch loop shifts a relative
      // target back to step over records.
      n.branch = branch(static_cast<std::int32_t>(BD.of(w) << 2));
      variant = link_absolute;
      break;
    case Form::I:
      n.branch = branch(static_cast<std::int32_t>(LI.of(w) << 2));
      variant = link_absolute;
      break;
    case Form::SC:
    case Form::XL_NONE:
    case Form::X_NONE:
    case Form::X_MFCR:  // mfcr; the privileged moves read nothing
      n.arith = {0, rt, ra, rb, 0};
      break;
    case Form::XL_BCLR:
      n.branch = branch(0);
      variant = static_cast<int>(LK.of(w)) * kLk;
      break;
    case Form::XL_CR:
      n.cr_logic = {0, u8(BT.of(w)), u8(BA.of(w)), u8(BB.of(w)), 0};
      break;
    case Form::XL_MCRF:
    case Form::X_MCRFS:
      n.cr_move = {0, u8(BF.of(w)), u8(BFA.of(w)), 0, 0};
      break;
    case Form::X_MCRXR:
      n.cr_move = {0, u8(BF.of(w)), 0, 0, 0};
      break;
    case Form::M_IMM:
      // The mask is worked out once here rather than at each execution. MB = 24 with ME = 7 wraps
      // and gives 0xff0000ff.
      n.rotate = {static_cast<std::int32_t>(rotate_mask(MB.of(w), ME.of(w))), ra, rt, u8(SH.of(w)), 0};
      variant = rc;
      break;
    case Form::M_REG:
      n.rotate_reg = {static_cast<std::int32_t>(rotate_mask(MB.of(w), ME.of(w))), ra, rt, rb, 0};
      variant = rc;
      break;
    case Form::X_LOGIC:
    case Form::X_UNARY:
      n.logic = {0, ra, rt, rb, 0};
      variant = rc;
      break;
    case Form::X_SRAWI:
      n.rotate = {0, ra, rt, u8(SH.of(w)), 0};
      variant = rc;
      break;
    case Form::X_CMP:
      n.compare = {0, u8(BF.of(w)), ra, rb, u8(L.of(w))};
      break;
    case Form::X_TRAP:
      n.trap = {0, rt, ra, rb, 0};
      break;
    case Form::X_MEMU:
    case Form::X_FMEMU:
      n.mem = {0, rt, ra, rb, 0};
      variant = 1;  // indexed: the offset is RB
      break;
    case Form::X_MEM:
    case Form::X_FMEM:
    case Form::X_CACHE:
      n.mem = {0, rt, ra0, rb, 0};
      variant = 1;
      break;
    case Form::X_LSWI:
      // A byte count of 0 encodes 32, so the view holds 1 to 32.
      n.string = {0, rt, ra0, u8(NB.of(w) ? NB.of(w) : 32), 0};
      break;
    case Form::X_FUNARY:
    case Form::X_MFFS:
    case Form::A_FARITH:
    case Form::A_FMUL:
    case Form::A_FMADD:
    case Form::A_FUNARY:
      // All these forms share one view; a register field that a form does not use is extracted all
      // the same.
      n.fp = {0, u8(FRT.of(w)), u8(FRA.of(w)), u8(FRB.of(w)), u8(FRC.of(w))};
      variant = rc;
      break;
    case Form::X_MTFSB:
      n.fpscr_bit = {0, u8(BT.of(w)), 0, 0, 0};
      variant = rc;
      break;
    case Form::X_FCMP:
      n.fp_compare = {0, u8(BF.of(w)), u8(FRA.of(w)), u8(FRB.of(w)), 0};
      break;
    case Form::X_MTFSFI:
      n.fpscr = {static_cast<std::int32_t>(U.of(w)), u8(BF.of(w)), 0, 0, 0};
      variant = rc;
      break;
    case Form::XFL_MTFSF:
      n.fpscr = {static_cast<std::int32_t>(field_mask(FLM.of(w))), 0, 0, u8(FRB.of(w)), 0};
      variant = rc;
      break;
    case Form::XFX_MTCRF:
      n.cr_mask = {static_cast<std::int32_t>(field_mask(FXM.of(w))), 0, rt, 0, 0};
      break;
    case Form::XFX_MFSPR:
    case Form::XFX_MTSPR:
    case Form::XFX_MFTB: {
      const unsigned number = spr(w);
      n.spr = {static_cast<std::int32_t>(number), rt, 0, 0, 0};
      // mftb keeps variant 0; its register number reaches the handler only through the view.
      if (kTable[idx].form == Form::XFX_MFTB) break;
      if (number == 1)
        variant = kSprXer;
      else if (number == 8)
        variant = kSprLr;
      else if (number == 9)
        variant = kSprCtr;
      else
        variant = 3;  // any other register: the handler reports it
      break;
    }
    case Form::XO:
    case Form::XO_UNARY:
      n.arith = {0, rt, ra, rb, 0};
      // Rc adds 1 and OE adds 2, so a word with both set is variant 3.
      variant = rc + static_cast<int>(OE.of(w)) * kOe;
      break;
    case Form::XO_NOOE:
      n.arith = {0, rt, ra, rb, 0};
      variant = rc;
      break;
  }
  // The variant is 0 to 3 on every path above, so dispatch_index stays within the row's own four
  // slots.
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
      // These forms have only the Rc bit, so variants 2 and 3 do not exist and get an empty name.
      return v < 2 ? m + ((v & kRc) ? "." : "") : std::string();
    case Form::B:
    case Form::I:
      return m + ((v & kLk) ? "l" : "") + ((v & kAa) ? "a" : "");
    case Form::XL_BCLR:
      return v < 2 ? m + ((v & kLk) ? "l" : "") : std::string();
    case Form::XFX_MFSPR: {
      static const char* const names[] = {"mfxer", "mflr", "mfctr", "mfspr"};
      // v indexes the array directly and must be 0 to 3; the order follows the Spr values, with 3
      // for any other register.
      return names[v];
    }
    case Form::XFX_MTSPR: {
      static const char* const names[] = {"mtxer", "mtlr", "mtctr", "mtspr"};
      return names[v];
    }
    default:
      // Indexed loads and stores land here too: they decode to variant 1, which adds no suffix.
      return m;
  }
}

}  // namespace ppcsim
