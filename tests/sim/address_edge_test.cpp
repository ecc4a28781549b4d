// The top of the 32-bit address space. Execution wraps from 0xfffffffc to 0
// as the architecture says; a data access that would cross 2^32 is the
// documented unmapped-access fault and changes nothing. Every case runs on
// both engines (run_image throws if they differ).
#include <elf.h>
#include <gtest/gtest.h>

#include "encode.hpp"
#include "run_case.hpp"
#include "test_machine.hpp"

namespace {

using namespace simtest;
using namespace enc;
using ppcsim::StopKind;
using u32 = std::uint32_t;

constexpr u32 kTop = 0xfffff000;  // the last page
// Instructions a run may take: more than the interpreter's tail
// (Jit::kTail), so the translated engines run translated code.
constexpr std::uint64_t kLimit = 1'000'000;

// A code page at kTop (code_top words placed at `top_at`), and with
// `zero_page` a second one at 0 holding code_zero.
std::vector<std::uint8_t> edge_program(u32 entry, u32 top_at, const std::vector<u32>& code_top, bool zero_page,
                                       const std::vector<u32>& code_zero, u32 top_flags = PF_R | PF_X) {
  std::vector<u32> top(1024, 0);
  std::copy(code_top.begin(), code_top.end(), top.begin() + (top_at - kTop) / 4);
  std::vector<SegmentSpec> segments = {{kTop, words_to_bytes(top), 0x1000, top_flags}};
  if (zero_page) {
    std::vector<u32> zero(1024, 0);
    std::copy(code_zero.begin(), code_zero.end(), zero.begin());
    segments.push_back({0, words_to_bytes(zero), 0x1000, PF_R | PF_X});
  }
  return build_elf(entry, segments);
}

const std::vector<u32> kExitWith3 = {li(0, 1), sc()};

struct ExecCase {
  const char* name;
  u32 entry, top_at;
  std::vector<u32> top;  // from the entry on
  bool zero_page;
  std::vector<u32> zero;
  StopKind stop;
  u32 stop_pc;
  u32 r3;
};

TEST(AddressEdge, ExecutionWrapsFromTheLastWordToZero) {
  const ExecCase cases[] = {
      {"falling through 0xfffffffc into 0",
       0xfffffff8,
       0xfffffff8,
       {li(3, 5), addi(3, 3, 1)},
       true,
       kExitWith3,
       StopKind::Exit,
       4,
       6},
      {"b forward past 2^32",
       0xfffffff0,
       0xfffffff0,
       {li(3, 9), I(0x1c)},
       true,
       {0, 0, 0, 0, li(0, 1), sc()},
       StopKind::Exit,
       0x14,
       9},
      {"bc backward from 0 to the last word",
       0,
       0xfffffffc,
       {sc()},
       true,
       {li(3, 2), li(0, 1), B(20, 0, -12)},
       StopKind::Exit,
       0xfffffffc,
       2},
      {"a branch to the last word",
       0xfffffff0,
       0xfffffff0,
       {I(0xc), 0, 0, li(3, 4)},
       true,
       kExitWith3,
       StopKind::Exit,
       4,
       4},
      {"falling through 0xfffffffc with nothing at 0",
       0xfffffffc,
       0xfffffffc,
       {li(3, 1)},
       false,
       {},
       StopKind::ExecOutside,
       0,
       1},
      {"bclr not taken at the last word with nothing at 0",
       0xfffffffc,
       0xfffffffc,
       {XL(12, 0, 0, 16)},
       false,
       {},
       StopKind::ExecOutside,
       0,
       0},
      {"b forward past 2^32 with nothing at 0",
       0xfffffffc,
       0xfffffffc,
       {I(0x10)},
       false,
       {},
       StopKind::ExecOutside,
       0xfffffffc,
       0},
  };
  for (const ExecCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = run_image_case(edge_program(c.entry, c.top_at, c.top, c.zero_page, c.zero), {}, kLimit);
    if (!o) continue;
    EXPECT_EQ(o->machine->stop.kind, c.stop);
    EXPECT_EQ(o->machine->stop.pc, c.stop_pc);
    EXPECT_EQ(o->cpu().r[3], c.r3);
  }
}

// `insn` then an exit, in a code page at 0; `data` on the last page, writable.
std::vector<std::uint8_t> access_program(u32 insn, const std::vector<u32>& data) {
  const std::vector<u32> code = {insn, li(0, 1), sc()};
  return build_elf(0,
                   {{0, words_to_bytes(code), 0x1000, PF_R | PF_X}, {kTop, words_to_bytes(data), 0x1000, PF_R | PF_W}});
}

struct AccessCase {
  const char* name;
  u32 insn;  // with r4 = address; r5 = 4; XER byte count = 8
  u32 address;
  StopKind stop;
};

// Data on the last page and code at 0: accesses reaching 0xffffffff work,
// the ones crossing it fault without a change.
TEST(AddressEdge, AccessesCrossing2To32FaultAndChangeNothing) {
  const AccessCase cases[] = {
      {"lwz at 0xfffffffc", lwz(3, 4, 0), 0xfffffffc, StopKind::Exit},
      {"lwz at 0xfffffffe", lwz(3, 4, 0), 0xfffffffe, StopKind::Unmapped},
      {"lhz at 0xffffffff", D(40, 3, 4, 0), 0xffffffff, StopKind::Unmapped},
      {"stw at 0xfffffffd", stw(3, 4, 0), 0xfffffffd, StopKind::Unmapped},
      {"lmw r28 at 0xfffffff0", D(46, 28, 4, 0), 0xfffffff0, StopKind::Exit},
      {"lmw r28 at 0xfffffff4", D(46, 28, 4, 0), 0xfffffff4, StopKind::Unmapped},
      {"stmw r28 at 0xfffffff8", D(47, 28, 4, 0), 0xfffffff8, StopKind::Unmapped},
      {"lswx 8 bytes at 0xfffffffc", X(31, 3, 4, 0, 533), 0xfffffffc, StopKind::Unmapped},
      {"stswx 8 bytes at 0xfffffff8", X(31, 3, 4, 0, 661), 0xfffffff8, StopKind::Exit},
      {"stswx 8 bytes at 0xfffffffa", X(31, 3, 4, 0, 661), 0xfffffffa, StopKind::Unmapped},
      {"dcbz of the last block", X(31, 0, 4, 0, 1014), 0xffffffff, StopKind::Exit},
      {"lfd at 0xfffffffc", D(50, 1, 4, 0), 0xfffffffc, StopKind::Unmapped},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = run_image_case(
        access_program(c.insn, std::vector<u32>(1024, 0x11111111)),
        [&](ppcsim::Cpu& cpu) {
          cpu.r[4] = c.address;
          cpu.r[5] = 4;
          cpu.r[3] = 0x12345678;
          cpu.r[28] = cpu.r[29] = cpu.r[30] = cpu.r[31] = 0xabababab;
          cpu.xer_bytes = 8;
        },
        kLimit);
    if (!o) continue;
    EXPECT_EQ(o->machine->stop.kind, c.stop);
    if (c.stop == StopKind::Exit) continue;
    EXPECT_EQ(o->machine->stop.pc, 0u);
    EXPECT_EQ(o->result.instructions, 0u);
    EXPECT_EQ(o->cpu().r[3], 0x12345678u);
    EXPECT_EQ(o->cpu().r[31], 0xababababu);
    EXPECT_EQ(o->word(0xfffffff8), 0x11111111u);
    EXPECT_EQ(o->word(0xfffffffc), 0x11111111u);
  }
}

struct WrapCase {
  const char* name;
  u32 insn;  // base register r4; r3 = 0x12345678, f1 = 1.0 before
  u32 r4;
  StopKind stop;
  u32 r3;  // after an exit
};

// The effective address RA + D wraps at 2^32 (data on the last page, code
// at 0), whichever way the displacement points and at its extremes; an access
// that then crosses 2^32 or stores into code faults as any other.
TEST(AddressEdge, DisplacementsWrapTheEffectiveAddress) {
  constexpr u32 kInsn0 = D(32, 3, 4, 0x7ffc);  // what a load from 0 reads
  const WrapCase cases[] = {
      {"lwz -8 from 4: 0xfffffffc", lwz(3, 4, -8), 4, StopKind::Exit, 0x111103ff},
      {"lwz -0x8000 from 0x7ffc: 0xfffffffc", lwz(3, 4, -0x8000), 0x7ffc, StopKind::Exit, 0x111103ff},
      {"lwz 0x7ffc from 0xffff8004: 0", kInsn0, 0xffff8004, StopKind::Exit, kInsn0},
      {"lwz 0x10 from 0xfffffff8: 8", lwz(3, 4, 0x10), 0xfffffff8, StopKind::Exit, sc()},
      {"lbz -1 from 0: 0xffffffff", D(34, 3, 4, -1), 0, StopKind::Exit, 0xff},
      {"lha -4 from 0: 0xfffffffc", D(42, 3, 4, -4), 0, StopKind::Exit, 0x1111},
      {"stw -4 from 0: 0xfffffffc", stw(3, 4, -4), 0, StopKind::Exit, 0x12345678},
      {"sth -2 from 0: 0xfffffffe", D(44, 3, 4, -2), 0, StopKind::Exit, 0x12345678},
      {"stb -1 from 0: 0xffffffff", D(38, 3, 4, -1), 0, StopKind::Exit, 0x12345678},
      {"lfd -8 from 0: 0xfffffff8", D(50, 1, 4, -8), 0, StopKind::Exit, 0x12345678},
      {"stfd -0x8000 from 0x7ff8: 0xfffffff8", D(54, 1, 4, -0x8000), 0x7ff8, StopKind::Exit, 0x12345678},
      {"lwz -4 from 2: crosses 2^32", lwz(3, 4, -4), 2, StopKind::Unmapped, 0},
      {"lwz 0x7ff0 from 0xfffffff0: 0x7fe0, unmapped", lwz(3, 4, 0x7ff0), 0xfffffff0, StopKind::Unmapped, 0},
      {"lfd 0x7ffc from 0xffff8000: crosses 2^32", D(50, 1, 4, 0x7ffc), 0xffff8000, StopKind::Unmapped, 0},
      {"stw 8 from 0xfffffffc: into code at 4", stw(3, 4, 8), 0xfffffffc, StopKind::ReadOnly, 0},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u32> data(1024);
    for (u32 k = 0; k < data.size(); ++k) data[k] = 0x11110000 + k;
    const auto o = run_image_case(
        access_program(c.insn, data),
        [&](ppcsim::Cpu& cpu) {
          cpu.r[4] = c.r4;
          cpu.r[3] = 0x12345678;
          cpu.f[1] = 0x3ff0000000000000;
        },
        kLimit);
    if (!o) continue;
    EXPECT_EQ(o->machine->stop.kind, c.stop);
    if (c.stop == StopKind::Exit) {
      EXPECT_EQ(o->cpu().r[3], c.r3);
    }
  }
}

struct TableIndexCase {
  const char* name;
  u32 shift;  // rlwinm r9,r9,shift,24-shift,31-shift: (r9 & 0xff) << shift
  u32 load;   // then this, with r4 the table
  u32 r4, r9;
  StopKind stop;
  u32 r3, r9_after;  // r3 = 0x12345678 before
};

// A byte taken out by rlwinm and used at once as an indexed load's scaled
// index (a table lookup): the sum wraps at 2^32, the index register keeps
// the rlwinm's value, and a load crossing 2^32 faults with it written.
// Data on the last page: word k is 0x81110000 + k.
TEST(AddressEdge, AByteTableIndexWrapsAndStaysExact) {
  constexpr u32 kLoadAt4 = X(31, 3, 4, 9, 23);  // lwzx r3,r4,r9: what a load from 4 reads
  const auto rlwinm = [](u32 k) { return M(21, 9, 9, k, 24 - k, 31 - k); };
  const TableIndexCase cases[] = {
      {"lwzx r3,r4,r9", 2, kLoadAt4, 0xfffff000, 0xabcdef12, StopKind::Exit, 0x81110012, 0x48},
      {"lwzx r9,r4,r9 overwrites the index", 2, X(31, 9, 4, 9, 23), 0xfffff000, 0x12, StopKind::Exit, 0x12345678,
       0x81110012},
      {"lwzx r3,r9,r4: the index as RA", 2, X(31, 3, 9, 4, 23), 0xfffff000, 0x312, StopKind::Exit, 0x81110012, 0x48},
      {"lwzx r3,0,r9: no base", 2, X(31, 3, 0, 9, 23), 0, 0x101, StopKind::Exit, X(31, 3, 0, 9, 23), 4},
      {"lwzx r3,r9,r9: the index twice", 2, X(31, 3, 9, 9, 23), 0, 0xc0000001, StopKind::Exit, li(0, 1), 4},
      {"base + index wraps to 4", 2, kLoadAt4, 0xffffff00, 0x41, StopKind::Exit, kLoadAt4, 0x104},
      {"base + 0x7f8 wraps to 0", 3, kLoadAt4, 0xfffff808, 0xff, StopKind::Exit, rlwinm(3), 0x7f8},
      {"lbzx", 0, X(31, 3, 4, 9, 87), 0xfffff000, 0xffffff07, StopKind::Exit, 0x01, 0x07},
      {"lhax", 1, X(31, 3, 4, 9, 343), 0xfffff000, 0x202, StopKind::Exit, 0xffff8111, 4},
      {"lhzx", 3, X(31, 3, 4, 9, 279), 0xfffff000, 0x1, StopKind::Exit, 0x8111, 8},
      {"lwzx r9,r4,r9 crossing 2^32", 2, X(31, 9, 4, 9, 23), 0xfffffffa, 0x301, StopKind::Unmapped, 0x12345678, 4},
  };
  for (const TableIndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<u32> code = {rlwinm(c.shift), c.load, li(0, 1), sc()};
    std::vector<u32> data(1024);
    for (u32 k = 0; k < data.size(); ++k) data[k] = 0x81110000 + k;
    const auto o = run_image_case(
        build_elf(0,
                  {{0, words_to_bytes(code), 0x1000, PF_R | PF_X}, {kTop, words_to_bytes(data), 0x1000, PF_R | PF_W}}),
        [&](ppcsim::Cpu& cpu) {
          cpu.r[3] = 0x12345678;
          cpu.r[4] = c.r4;
          cpu.r[9] = c.r9;
        },
        kLimit);
    if (!o) continue;
    EXPECT_EQ(o->machine->stop.kind, c.stop);
    if (c.stop != StopKind::Exit) {
      EXPECT_EQ(o->machine->stop.pc, 4u);
    }
    EXPECT_EQ(o->cpu().r[3], c.r3);
    EXPECT_EQ(o->cpu().r[9], c.r9_after);
  }
}

struct XoredIndexCase {
  const char* name;
  u32 load;  // r7 from the input at r3 + r10 (r10 += step each round)
  u32 step;
  std::vector<u32> lookup;  // the xor, the rlwinm and the table load into r9
  bool pressure = false;    // eight busier registers between the load and the xor
  u32 table = kData;        // r4
  StopKind stop = StopKind::Exit;
};

// A table lookup indexed by an xor's low byte, as in a CRC loop (lbzx; xor;
// rlwinm; lwzx), which the translator makes from the xor's sources
// (jit_emit_integer.cpp): the target the first source, the second, neither,
// both sources the same, a source with all its bits set, the rlwinm taking
// the other source, the xor skipped by a select (blt over it), a source the cache reads from its word, and a table
// load that faults after round 130. 300 rounds each; every engine must end
// with the interpreter's registers, memory and count (run_image), also
// when stopped at each instruction of a round.
TEST(AddressEdge, AnXoredByteIndexGivesTheInterpretersState) {
  const u32 lbzx = X(31, 7, 3, 10, 87), lwzx = X(31, 7, 3, 10, 23);
  const auto xor_ = [](u32 a, u32 s, u32 b) { return X(31, s, a, b, 316); };
  const auto index = [](u32 a, u32 s) { return M(21, s, a, 2, 22, 29); };
  const auto table_load = [](u32 ra) { return X(31, 9, 4, ra, 23); };  // lwzx r9,r4,ra
  const XoredIndexCase cases[] = {
      {"xor r9,r9,r7", lbzx, 1, {xor_(9, 9, 7), index(9, 9), table_load(9)}},
      {"xor r9,r7,r9", lbzx, 1, {xor_(9, 7, 9), index(9, 9), table_load(9)}},
      {"xor r6,r9,r7", lbzx, 1, {xor_(6, 9, 7), index(6, 6), table_load(6)}},
      {"xor r6,r7,r9 into r11", lbzx, 1, {xor_(6, 7, 9), index(11, 6), table_load(11)}},
      {"xor r9,r9,r9", lbzx, 1, {xor_(9, 9, 9), index(9, 9), table_load(9)}},
      {"r7 a whole word", lwzx, 4, {xor_(9, 9, 7), index(9, 9), table_load(9)}},
      {"the rlwinm takes the other source", lbzx, 1, {xor_(9, 9, 7), index(11, 7), table_load(11)}},
      {"the xor skipped by a select",
       lbzx,
       1,
       {D(11, 0, 7, 0x80), B(12, 0, 8), xor_(9, 9, 7), index(9, 9), table_load(9)}},
      {"under register pressure", lbzx, 1, {xor_(9, 9, 7), index(9, 9), table_load(9)}, true},
      {"the table load faults",
       lbzx,
       1,
       {xor_(9, 9, 7), index(9, 9), table_load(9)},
       false,
       kData + 0x1c00 - 130 * 8,
       StopKind::Unmapped},
  };
  std::vector<u32> data(2048);  // the table, then the input at 0x400
  for (u32 k = 0; k < 256; ++k) data[k] = 0x81234567u ^ k * 0x01010101u;
  for (u32 k = 256; k < 1024; ++k) data[k] = 0x80808080u ^ k * 0x9e3779b9u;
  for (const XoredIndexCase& c : cases) {
    std::vector<u32> code = {li(10, 0), li(9, -1), li(5, 300), mtctr(5)};
    const std::size_t loop = code.size();
    code.push_back(c.load);
    if (c.pressure)
      for (int round = 0; round < 3; ++round)
        for (u32 r = 20; r < 28; ++r) code.push_back(add(r, r, r == 27 ? 20 : r + 1));
    code.push_back(srwi(8, 9, 8));
    code.push_back(addi(10, 10, static_cast<std::int32_t>(c.step)));
    code.insert(code.end(), c.lookup.begin(), c.lookup.end());
    code.push_back(xor_(9, 9, 8));
    if (c.table != kData) code.push_back(addi(4, 4, 8));
    code.push_back(bdnz(-4 * static_cast<std::int32_t>(code.size() - loop)));
    code.push_back(li(0, 1));
    code.push_back(sc());
    const auto file = build_elf(kCode, {{kCode, words_to_bytes(code), 0x1000, PF_R | PF_X},
                                        {kData, words_to_bytes(data), 0x2000, PF_R | PF_W}});
    const auto setup = [&](ppcsim::Cpu& cpu) {
      cpu.r[3] = kData + 0x400;
      cpu.r[4] = c.table;
      for (u32 r = 20; r < 28; ++r) cpu.r[r] = r * 0x01030507u;
    };
    const u32 round = static_cast<u32>(code.size() - loop - 2);
    for (std::uint64_t limit : {kLimit, 900ul, 901ul, 902ul, 903ul, 904ul, 905ul, 906ul, 907ul, 908ul, 909ul}) {
      if (limit != kLimit && (c.pressure || c.stop != StopKind::Exit || limit >= 900 + round)) continue;
      SCOPED_TRACE(std::string(c.name) + ", at most " + std::to_string(limit) + " instructions");
      const auto r = run_image_case(file, setup, limit);
      if (!r) continue;
      EXPECT_EQ(r->machine->stop.kind, limit == kLimit ? c.stop : StopKind::InsnLimit);
    }
  }
}

}  // namespace
