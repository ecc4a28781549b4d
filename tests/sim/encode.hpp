// Instruction encoders for the tests, written from the architecture's
// instruction formats (not from the simulator's decoder).
#pragma once

#include <cstdint>

namespace enc {

using u32 = std::uint32_t;

// The mask keeps a negative immediate's sign bits out of the register fields: li(3, -1) gives
// 0x3860ffff. Register numbers are not masked, so one above 31 would spill into the next field.
constexpr u32 D(u32 po, u32 rt, u32 ra, std::int32_t imm) {
  return po << 26 | rt << 21 | ra << 16 | (static_cast<u32>(imm) & 0xffff);
}
constexpr u32 X(u32 po, u32 rt, u32 ra, u32 rb, u32 xo, u32 rc = 0) {
  return po << 26 | rt << 21 | ra << 16 | rb << 11 | xo << 1 | rc;
}
// oe sits just above a nine-bit xo, in what form X treats as the top bit of its ten-bit xo.
constexpr u32 XO(u32 rt, u32 ra, u32 rb, u32 oe, u32 xo, u32 rc) {
  return 31u << 26 | rt << 21 | ra << 16 | rb << 11 | oe << 10 | xo << 1 | rc;
}
// frc comes last here though assembly text puts it before frb; a multiply passes its second factor
// in frc and 0 in frb.
constexpr u32 A(u32 po, u32 frt, u32 fra, u32 frb, u32 frc, u32 xo, u32 rc = 0) {
  return po << 26 | frt << 21 | fra << 16 | frb << 11 | frc << 6 | xo << 1 | rc;
}
constexpr u32 M(u32 po, u32 rs, u32 ra, u32 sh, u32 mb, u32 me, u32 rc = 0) {
  return po << 26 | rs << 21 | ra << 16 | sh << 11 | mb << 6 | me << 1 | rc;
}
// bd is a byte offset from the branch itself; its low two bits are dropped because aa and lk live
// there. B(16, 0, -4) gives 0x4200fffc.
constexpr u32 B(u32 bo, u32 bi, std::int32_t bd, u32 aa = 0, u32 lk = 0) {
  return 16u << 26 | bo << 21 | bi << 16 | (static_cast<u32>(bd) & 0xfffc) | aa << 1 | lk;
}
// Same scheme with a 26-bit byte offset: I(-24) gives 0x4bffffe8.
constexpr u32 I(std::int32_t li, u32 aa = 0, u32 lk = 0) {
  return 18u << 26 | (static_cast<u32>(li) & 0x03fffffc) | aa << 1 | lk;
}
constexpr u32 XL(u32 bt, u32 ba, u32 bb, u32 xo, u32 lk = 0) {
  return 19u << 26 | bt << 21 | ba << 16 | bb << 11 | xo << 1 | lk;
}
// The register number is stored with its five-bit halves swapped: 272 puts 16 in the upper field
// and 8 in the lower.
constexpr u32 SPR(u32 rt, u32 spr, u32 xo) {
  return 31u << 26 | rt << 21 | (spr & 31) << 16 | (spr >> 5) << 11 | xo << 1;
}

constexpr u32 addi(u32 rt, u32 ra, std::int32_t v) { return D(14, rt, ra, v); }
// Works because addi reads ra = 0 as the value zero, not as r0.
constexpr u32 li(u32 rt, std::int32_t v) { return addi(rt, 0, v); }
constexpr u32 lis(u32 rt, std::int32_t v) { return D(15, rt, 0, v); }
// The target comes first as in assembly, but D takes the source first, since logical instructions
// hold it in the rt field.
constexpr u32 ori(u32 ra, u32 rs, u32 v) { return D(24, rs, ra, static_cast<std::int32_t>(v)); }
constexpr u32 mtspr(u32 spr, u32 rs) { return SPR(rs, spr, 467); }
constexpr u32 mfspr(u32 rt, u32 spr) { return SPR(rt, spr, 339); }
constexpr u32 mtctr(u32 rs) { return mtspr(9, rs); }
constexpr u32 mtlr(u32 rs) { return mtspr(8, rs); }
constexpr u32 mtxer(u32 rs) { return mtspr(1, rs); }
constexpr u32 mflr(u32 rt) { return mfspr(rt, 8); }
constexpr u32 mfctr(u32 rt) { return mfspr(rt, 9); }
constexpr u32 mfxer(u32 rt) { return mfspr(rt, 1); }
constexpr u32 mfcr(u32 rt) { return X(31, rt, 0, 0, 19); }
// The top bit of the eight-bit fxm selects cr0, the lowest cr7.
constexpr u32 mtcrf(u32 fxm, u32 rs) { return 31u << 26 | rs << 21 | fxm << 12 | 144u << 1; }
constexpr u32 sc() { return 0x44000002; }
constexpr u32 lwz(u32 rt, u32 ra, std::int32_t d) { return D(32, rt, ra, d); }
constexpr u32 stw(u32 rs, u32 ra, std::int32_t d) { return D(36, rs, ra, d); }
constexpr u32 stwu(u32 rs, u32 ra, std::int32_t d) { return D(37, rs, ra, d); }
constexpr u32 stb(u32 rs, u32 ra, std::int32_t d) { return D(38, rs, ra, d); }
constexpr u32 sth(u32 rs, u32 ra, std::int32_t d) { return D(44, rs, ra, d); }
constexpr u32 lfs(u32 frt, u32 ra, std::int32_t d) { return D(48, frt, ra, d); }
constexpr u32 lfd(u32 frt, u32 ra, std::int32_t d) { return D(50, frt, ra, d); }
constexpr u32 stfd(u32 frs, u32 ra, std::int32_t d) { return D(54, frs, ra, d); }
constexpr u32 fadd(u32 t, u32 a, u32 b) { return A(63, t, a, b, 0, 21); }
constexpr u32 fmul(u32 t, u32 a, u32 c) { return A(63, t, a, 0, c, 25); }
constexpr u32 rlwinm(u32 ra, u32 rs, u32 sh, u32 mb, u32 me) { return M(21, rs, ra, sh, mb, me); }
// n must be 1 to 31, as a rotate of 32 would not fit sh. For n = 8 it rotates left by 24 and keeps
// bits 8 to 31.
constexpr u32 srwi(u32 ra, u32 rs, u32 n) { return rlwinm(ra, rs, 32 - n, n, 31); }
constexpr u32 add(u32 rt, u32 ra, u32 rb) { return XO(rt, ra, rb, 0, 266, 0); }
constexpr u32 mr(u32 ra, u32 rs) { return X(31, rs, ra, rs, 444); }
constexpr u32 bdnz(std::int32_t bd) { return B(16, 0, bd); }
// BO 20 branches unconditionally and leaves CTR alone.
constexpr u32 bctr() { return XL(20, 0, 0, 528); }
constexpr u32 blr() { return XL(20, 0, 0, 16); }
constexpr u32 trap() { return X(31, 31, 0, 0, 4); }  // tw 31,0,0

}  // namespace enc
