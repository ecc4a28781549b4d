// The instruction table: decoding, disassembly and the names --stats uses.
#include <gtest/gtest.h>

#include <set>

#include "disasm.hpp"
#include "encode.hpp"
#include "isa.hpp"

using namespace enc;

namespace {

// Bit 0 is the most significant, as PowerPC numbers them, and both ends are included: 22 to 29
// gives 0x3fc. When mb is greater than me the mask wraps past bit 31, so 30 to 1 sets bits 30, 31,
// 0 and 1, which is 0xc0000003. With me just below mb, as in 16 to 15, the wrap covers the whole
// word.
TEST(RotateMask, FollowsMbMeWithWrapAround) {
  struct {
    unsigned mb, me;
    u32 mask;
  } cases[] = {{0, 31, 0xffffffff}, {0, 0, 0x80000000},   {31, 31, 1},         {22, 29, 0x3fc},
               {30, 1, 0xc0000003}, {16, 15, 0xffffffff}, {8, 23, 0x00ffff00}, {24, 7, 0xff0000ff}};
  for (auto c : cases) EXPECT_EQ(ppcsim::rotate_mask(c.mb, c.me), c.mask) << c.mb << "," << c.me;
}

// The pc counts only for relative branches, whose target is printed as an absolute hex address:
// 0x4200ffe0 holds a displacement of -32, so at 0x10000230 it prints 10000210. Shorter mnemonics
// depend on operand values: 0x5528c23e is rlwinm with shift 24 and mask 8 to 31, hence srwi by 8.
TEST(Disassembly, MatchesTheAssemblersOperandOrder) {
  struct {
    u32 word, pc;
    const char* text;
  } cases[] = {
      {0x7ce350ae, 0, "lbzx r7,r3,r10"},
      {0x5528c23e, 0, "srwi r8,r9,8"},
      {0x394a0001, 0, "addi r10,r10,1"},
      {0x91450000, 0, "stw r10,0(r5)"},
      {0x9421ffc0, 0, "stwu r1,-64(r1)"},
      {0x4200ffe0, 0x10000230, "bdnz 10000210"},
      {0x48000001, 0x1000000c, "bl 1000000c"},
      {0x4e800020, 0, "blr"},
      {0x7d2903a6, 0, "mtctr r9"},
      {0x7c0802a6, 0, "mflr r0"},
      {0x44000002, 0, "sc"},
      {0x00000000, 0, ".long 0x0"},
      {XO(3, 3, 4, 1, 10, 1), 0, "addco. r3,r3,r4"},
      {X(31, 4, 3, 5, 824, 1), 0, "srawi. r3,r4,5"},
      {D(11, 12, 4, -1), 0, "cmpwi cr3,r4,-1"},
      // Extended mnemonics, as objdump prints them.
      {0x7c0004ac, 0, "hwsync"},
      {0x7c2004ac, 0, "lwsync"},
      {0x4ca30020, 0, "bnslr+"},
      {0x40a30008, 0x20, "bns 28"},
      {0x41e3fff8, 0x28, "bso+ 20"},
      {0x4d9e0020, 0, "beqlr cr7"},
      {0x7c6318f8, 0, "not r3,r3"},
      {0x4cc63182, 0, "crclr 4*cr1+eq"},
      {0x0fe00000, 0, "twui r0,0"},
      {D(48, 1, 4, 8), 0, "lfs f1,8(r4)"},
      // Floating point, as binutils' objdump prints these words.
      {0xfc2220fa, 0, "fmadd f1,f2,f3,f4"},
      {0xeca601f3, 0, "fmuls. f5,f6,f7"},
      {0xff811000, 0, "fcmpu cr7,f1,f2"},
      {0xfc60048f, 0, "mffs. f3"},
      {0xfdfe2d8e, 0, "mtfsf 255,f5"},
      {0xff80310c, 0, "mtfsfi 7,3"},
      {0xffe0004c, 0, "mtfsb1 31"},
      {0xfc880080, 0, "mcrfs cr1,cr2"},
      {0xfc2220ee, 0, "fsel f1,f2,f3,f4"},
      {0xfc20101e, 0, "fctiwz f1,f2"},
      {0xec60202c, 0, "fsqrts f3,f4"},
      {0xfc221824, 0, "fdiv f1,f2,f3"},
  };
  for (auto c : cases) EXPECT_EQ(ppcsim::disassemble(c.word, c.pc), c.text);
}

TEST(Table, EveryEntryDecodesBackToItself) {
  const auto table = ppcsim::insn_table();
  for (std::size_t id = 0; id < table.size(); ++id) {
    const auto& e = table[id];
    // Such an entry names no single extended opcode, so no word can be built from it here.
    if (e.xo == ppcsim::kAnyXo) continue;
    u32 w = static_cast<u32>(e.primary) << 26;
    // The extended opcode sits just above the lowest bit (Rc or LK). A negative xo leaves the
    // primary opcode alone to identify the entry.
    if (e.xo >= 0) w |= static_cast<u32>(e.xo) << 1;
    // The BO field starts at bit 21 from the right. Left at zero it would ask for the decrement;
    // 20 means branch always.
    if (e.primary == 19 && e.xo == 528) w |= 20u << 21;  // bcctr must not decrement CTR
    ppcsim::Decoded d;
    ASSERT_TRUE(ppcsim::decode(w, d)) << e.mnemonic;
    // The id is the table index, so an entry shadowed by another one fails here.
    EXPECT_EQ(d.id, id) << e.mnemonic;
  }
}

TEST(Table, StatsNamesAreDistinct) {
  std::set<std::string> seen;
  for (u32 w : {XO(3, 4, 5, 0, 266, 0), XO(3, 4, 5, 0, 266, 1), XO(3, 4, 5, 1, 266, 0), XO(3, 4, 5, 1, 266, 1), I(8),
                I(8, 0, 1), B(12, 2, 8), B(12, 2, 8, 0, 1), XL(20, 0, 0, 16), XL(20, 0, 0, 16, 1), mflr(0), mfctr(0),
                mfxer(0), mtlr(0), mtctr(0), mtxer(0), X(31, 3, 4, 5, 28), X(31, 3, 4, 5, 28, 1)}) {
    ppcsim::Decoded d;
    ASSERT_TRUE(ppcsim::decode(w, d));
    // insert reports false for a name already seen, so two forms sharing a --stats name fail.
    EXPECT_TRUE(seen.insert(ppcsim::variant_mnemonic(d.id, d.variant)).second)
        << ppcsim::variant_mnemonic(d.id, d.variant);
  }
  EXPECT_TRUE(seen.count("addo.") && seen.count("bl") && seen.count("bclrl") && seen.count("mflr") &&
              seen.count("and."));
}

// An RA field of 0 means the constant zero in some instructions and r0 in others; decode settles
// this by storing either kZeroReg or 0.
TEST(Decode, RaZeroReadsAsZeroForAddiAndLoadsButNotForUpdates) {
  ppcsim::Decoded d;
  ASSERT_TRUE(ppcsim::decode(li(3, 5), d));
  EXPECT_EQ(d.insn.arith.ra, ppcsim::kZeroReg);
  ASSERT_TRUE(ppcsim::decode(D(32, 3, 0, 8), d));  // lwz r3,8(0)
  EXPECT_EQ(d.insn.mem.ra, ppcsim::kZeroReg);
  ASSERT_TRUE(ppcsim::decode(D(33, 3, 0, 8), d));  // lwzu r3,8(r0): the register itself
  EXPECT_EQ(d.insn.mem.ra, 0);
  ASSERT_TRUE(ppcsim::decode(D(12, 3, 0, 8), d));  // addic uses r0 itself
  EXPECT_EQ(d.insn.arith.ra, 0);
}

}  // namespace
