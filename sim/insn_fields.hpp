// The fields of an instruction word, each named once by its bits (as the
// architecture books number them: bit 0 is the most significant). The
// decoder, the disassembler and the register-use columns all read words
// through these.
#pragma once

#include <cstdint>

namespace ppcsim::field {

// Bits [first, first + width) of the word, unsigned or sign-extended.
struct Bits {
  unsigned first, width;
  bool is_signed = false;
  constexpr std::uint32_t of(std::uint32_t w) const {
    const unsigned shift = 32 - first - width;
    const std::uint32_t v = (w >> shift) & ((std::uint64_t{1} << width) - 1);
    if (!is_signed || !(v >> (width - 1))) return v;
    return v | ~static_cast<std::uint32_t>((std::uint64_t{1} << width) - 1);
  }
};

inline constexpr Bits PO{0, 6};
// Register and condition fields of bits 6-10, 11-15, 16-20, 21-25.
inline constexpr Bits RT{6, 5}, RS = RT, FRT = RT, FRS = RT, TO = RT, BO = RT, BT = RT;
inline constexpr Bits RA{11, 5}, FRA = RA, BI = RA, BA = RA;
inline constexpr Bits RB{16, 5}, FRB = RB, BB = RB, SH = RB, NB = RB;
inline constexpr Bits FRC{21, 5}, MB{21, 5};
inline constexpr Bits ME{26, 5};
inline constexpr Bits BF{6, 3}, BFA{11, 3}, L{10, 1};
inline constexpr Bits FXM{12, 8}, FLM{7, 8}, U{16, 4};
inline constexpr Bits SPR_LOW{11, 5}, SPR_HIGH{16, 5};  // spr = SPR_LOW | SPR_HIGH << 5
// Immediates: D-form SI/UI/D, the branch displacements (in words).
inline constexpr Bits SI{16, 16, true}, UI{16, 16}, D = SI;
inline constexpr Bits BD{16, 14, true}, LI{6, 24, true};
// Variant bits and the extended opcode.
inline constexpr Bits RC{31, 1}, LK{31, 1}, AA{30, 1}, OE{21, 1};
inline constexpr Bits BH{19, 2};     // bclr/bcctr branch hint
inline constexpr Bits SYNC_L{9, 2};  // sync: 0 hwsync, 1 lwsync
inline constexpr Bits XO_X{21, 10};  // X/XL/XFX forms; XO and A forms have theirs within it

constexpr unsigned spr(std::uint32_t w) { return SPR_LOW.of(w) | SPR_HIGH.of(w) << 5; }

}  // namespace ppcsim::field

namespace ppcsim {

// The operands of a decoded record, named once per family of forms (as
// decodetree names a format's fields): the decoder fills the view of the
// instruction's form, and handlers, translator and tools read that view by
// its names. Every view lays out the same eight bytes (a 32-bit immediate,
// then four small numbers), so all of them share one common initial
// sequence and any view reads what another wrote.
// Register 32 reads as zero: "RA, or 32 for (RA|0)" is how a zero base is
// decoded.
namespace view {
#define PPC_VIEW(name, imm, s0, s1, s2, s3) \
  struct name {                             \
    std::int32_t imm;                       \
    std::uint8_t s0, s1, s2, s3;            \
  };
// D and XO arithmetic, mfcr: RT = f(RA, RB or SI). addi/addis: RA or 32;
// addis: SI << 16.
PPC_VIEW(Arith, si, rt, ra, rb, unused)
// twi, tw: trap when RA compares with SI or RB as TO asks.
PPC_VIEW(Trap, si, to, ra, rb, unused)
// Logical and shift instructions: RA = f(RS, RB or UI). oris, xoris, andis.: UI << 16.
PPC_VIEW(Logic, ui, ra, rs, rb, unused)
// rlwinm, rlwimi, srawi: RA = rotl(RS, SH) & mask (srawi: no mask).
PPC_VIEW(Rotate, mask, ra, rs, sh, unused)
// rlwnm: RA = rotl(RS, RB) & mask.
PPC_VIEW(RotateReg, mask, ra, rs, rb, unused)
// cmpi, cmpli (imm: SI, or UI), cmp, cmpl: CR field BF from RA against imm or RB; L is ignored.
PPC_VIEW(Compare, imm, bf, ra, rb, l)
// Loads, stores, cache blocks: the address (RA, or 32 for (RA|0)) + d or RB;
// rt: the GPR or FPR loaded or stored (the first one of lmw/stmw).
PPC_VIEW(Mem, d, rt, ra, rb, unused)
// lswi, stswi: nb bytes (NB, or 32 for 0) from RT on, at RA or 32.
PPC_VIEW(String, unused, rt, ra, nb, unused2)
// b, bc, bclr, bcctr: the target of b and bc (the byte displacement, or
// with AA the address), BO, the CR field of BI and BI's bit in it
// (8 >> BI % 4), BI itself.
PPC_VIEW(Branch, target, bo, field, bit, bi)
// CR logic on bits BT, BA, BB.
PPC_VIEW(CrLogic, unused, bt, ba, bb, unused2)
// mcrf, mcrfs: field BF from field BFA; mcrxr: BF only.
PPC_VIEW(CrMove, unused, bf, bfa, unused1, unused2)
// Floating point arithmetic and moves, mffs: FRT = f(FRA, FRB, FRC).
PPC_VIEW(Float, unused, frt, fra, frb, frc)
// fcmpu, fcmpo: CR field BF from FRA against FRB.
PPC_VIEW(FloatCompare, unused, bf, fra, frb, unused2)
// mtfsfi: FPSCR field BF = value (U). mtfsf: the FPSCR bits of value (the
// mask of the fields FLM selects) from FRB.
PPC_VIEW(Fpscr, value, bf, unused, frb, unused2)
// mtfsb0, mtfsb1: FPSCR bit BT.
PPC_VIEW(FpscrBit, unused, bt, unused1, unused2, unused3)
// mtcrf: the CR bits of mask (the fields FXM selects) from RS.
PPC_VIEW(CrMask, mask, unused, rs, unused1, unused2)
// mfspr, mtspr: RT (or RS) and the register number (the variant says which).
PPC_VIEW(Spr, spr, rt, unused, unused1, unused2)
#undef PPC_VIEW
}  // namespace view

}  // namespace ppcsim
