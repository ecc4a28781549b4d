// The oracle side alone: hand-written sequences whose results are worked
// out by hand from the architecture's definitions, run through the same
// program writer, toolchain and QEMU+GDB reader as the random ones. If
// these fail, the differential test's expectations cannot be trusted.
#include <gtest/gtest.h>
#include <functional>

#include "program_runs.h"
#include "program_writer.h"
#include "temp_dir.h"
#include "toolchain.h"

namespace sim_diff {
namespace {

// These are the XER bits from the top of the word down; the string byte count sits in the low
// seven bits and appears in the cases as a plain number.
constexpr std::uint32_t kSO = 0x80000000, kOV = 0x40000000, kCA = 0x20000000;

// `setup` edits a fresh base_state(), `body` runs on the guest, and `check` gets the state read
// back from the record. That state leaves out r31 and the undefined-result slots, so a case cannot
// check them.
struct Case {
  const char* name;
  std::function<void(MachineState&)> setup;
  std::vector<std::string> body;
  std::function<void(const MachineState&)> check;
};

// Each scratch byte holds its own offset, so a loaded value shows which bytes were read and in
// what order: the word at offset 8 is 0x08090a0b.
MachineState base_state() {
  MachineState s;  // registers, CR, XER, LR, CTR zero
  for (std::size_t i = 0; i < s.scratch.size(); ++i) s.scratch[i] = static_cast<std::uint8_t>(i);
  return s;
}

// The table is built on the first call and then shared, so cases()[i] keeps matching position i of
// the batch. The bodies are assembled as one program, so a new case needs local labels that no
// other case uses.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"addc. carries out and sets EQ",
       [](MachineState& s) {
         s.gpr[4] = 0xffffffff;
         s.gpr[5] = 1;
       },
       {"addc. r3, r4, r5"},
       [](const MachineState& s) {
         // 0xffffffff + 1 is 0x100000000: the low word is zero and the bit above it becomes CA.
         EXPECT_EQ(s.gpr[3], 0u);
         EXPECT_EQ(s.xer, kCA);
         EXPECT_EQ(s.cr, 0x20000000u);
       }},
      {"addo. overflows into OV, SO and CR0",
       [](MachineState& s) {
         s.gpr[4] = 0x7fffffff;
         s.gpr[5] = 1;
       },
       {"addo. r3, r4, r5"},
       [](const MachineState& s) {
         EXPECT_EQ(s.gpr[3], 0x80000000u);
         EXPECT_EQ(s.xer, kSO | kOV);
         EXPECT_EQ(s.cr, 0x90000000u);  // LT and SO
       }},
      {"subfc borrows: CA clear",
       [](MachineState& s) {
         s.gpr[4] = 1;
         s.gpr[5] = 0;
         // CA starts set so that the instruction has to clear it: ~r4 + r5 + 1 is 0xfffffffe + 0 +
         // 1 = 0xffffffff, with no carry out.
         s.xer = kCA;
       },
       {"subfc r3, r4, r5"},
       [](const MachineState& s) {
         EXPECT_EQ(s.gpr[3], 0xffffffffu);
         EXPECT_EQ(s.xer, 0u);
       }},
      {"adde adds the carry in",
       [](MachineState& s) {
         s.gpr[4] = 1;
         s.gpr[5] = 2;
         s.xer = kCA;
       },
       {"adde r3, r4, r5", "addze r6, r4", "subfe r7, r4, r5"},
       [](const MachineState& s) {
         // 1 + 2 + CA(1) is 4 with no carry out, so the next two instructions see CA clear.
         EXPECT_EQ(s.gpr[3], 4u);
         EXPECT_EQ(s.gpr[6], 1u);  // 1 + CA(0 after adde)
         EXPECT_EQ(s.gpr[7], 0u);  // ~1 + 2 + 0 = 0, carry out
         EXPECT_EQ(s.xer, kCA);
       }},
      {"neg of 0x80000000 overflows",
       [](MachineState& s) { s.gpr[4] = 0x80000000; },
       {"nego r3, r4"},
       [](const MachineState& s) {
         EXPECT_EQ(s.gpr[3], 0x80000000u);
         EXPECT_EQ(s.xer, kSO | kOV);
       }},
      {"srawi and sraw set CA from shifted-out ones of a negative value",
       [](MachineState& s) {
         s.gpr[4] = 0xffffffff;
         s.gpr[5] = 0x80000000;
         s.gpr[6] = 32;
         s.gpr[7] = 4;
       },
       {"srawi r3, r4, 1", "mfxer r10", "sraw r8, r5, r6", "mfxer r11", "sraw r9, r7, r6"},
       [](const MachineState& s) {
         // Each of the three shifts rewrites CA, so mfxer saves XER in r10 and r11 before the next
         // shift replaces it.
         EXPECT_EQ(s.gpr[3], 0xffffffffu);
         EXPECT_EQ(s.gpr[10], kCA);
         EXPECT_EQ(s.gpr[8], 0xffffffffu);
         EXPECT_EQ(s.gpr[11], kCA);
         EXPECT_EQ(s.gpr[9], 0u);  // positive, shift >= 32
         EXPECT_EQ(s.xer, 0u);
       }},
      {"slw and srw: amounts 31, 32 and 63",
       [](MachineState& s) {
         s.gpr[4] = 1;
         s.gpr[5] = 31;
         s.gpr[6] = 32;
         s.gpr[7] = 63;
         s.gpr[8] = 0xffffffdf;
       },
       {"slw r10, r4, r5", "slw r11, r4, r6", "slw r12, r4, r7", "srw r13, r10, r5", "slw r14, r4, r8"},
       [](const MachineState& s) {
         EXPECT_EQ(s.gpr[10], 0x80000000u);
         // Six bits of the amount count, not five, so 32 to 63 push every bit out. Masking 32 to
         // five bits would shift by 0 and leave 1 here.
         EXPECT_EQ(s.gpr[11], 0u);
         EXPECT_EQ(s.gpr[12], 0u);
         EXPECT_EQ(s.gpr[13], 1u);
         EXPECT_EQ(s.gpr[14], 0x80000000u);  // low six bits 0x1f
       }},
      {"rlwinm with a wrapping mask, rlwimi, cntlzw",
       [](MachineState& s) {
         s.gpr[4] = 0xffffffff;
         s.gpr[5] = 0x12345678;
         s.gpr[6] = 0xaaaaaaaa;
       },
       {"rlwinm r3, r4, 0, 25, 2", "rlwimi r6, r5, 8, 0, 7", "cntlzw r7, r0", "cntlzw r8, r5"},
       [](const MachineState& s) {
         // The mask starts at bit 25 and ends at bit 2, so it wraps: bits 25-31 give 0x7f and bits
         // 0-2 give 0xe0000000.
         EXPECT_EQ(s.gpr[3], 0xe000007fu);
         // r5 rotated left by 8 is 0x34567812, and only its top byte is inserted.
         EXPECT_EQ(s.gpr[6], 0x34aaaaaau);
         EXPECT_EQ(s.gpr[7], 32u);
         EXPECT_EQ(s.gpr[8], 3u);
       }},
      {"compares into several CR fields, SO copied",
       [](MachineState& s) {
         // This is -1 to the signed cmp, hence LT against 1, but the largest value to the unsigned
         // cmpl, hence GT.
         s.gpr[4] = 0xffffffff;
         s.gpr[5] = 1;
         s.xer = kSO;
       },
       {"cmp cr1, 0, r4, r5", "cmpl cr2, 0, r4, r5", "cmpi cr7, 0, r5, 1", "cmpli cr0, 0, r5, 2"},
       [](const MachineState& s) {
         // cr0 LT|SO, cr1 LT|SO, cr2 GT|SO, cr7 EQ|SO
         EXPECT_EQ(s.cr, 0x99500003u);
       }},
      {"CR logical and mcrf, mcrxr",
       [](MachineState& s) {
         // Only CR bit 0 is set. cror copies it into bit 5, the GT bit of cr1, and crnand of bit 0
         // with itself gives 0.
         s.cr = 0x80000000;
         // The top nibble is 1010, which mcrxr moves to cr3 as 0xa; the count 5 lies outside the
         // moved bits.
         s.xer = kSO | kCA | 5;
       },
       {"cror 5, 0, 1", "crnand 2, 0, 0", "mcrf cr7, cr1", "mcrxr cr3"},
       [](const MachineState& s) {
         // cr0 LT (crnand 2,0,0 leaves EQ clear), cr1 GT, cr3 SO|CA, cr7 = cr1
         EXPECT_EQ(s.cr, 0x840a0004u);
         EXPECT_EQ(s.xer, 5u);  // mcrxr clears SO, OV, CA
       }},
      {"multiply high and low",
       [](MachineState& s) {
         s.gpr[4] = 0xffffffff;
         s.gpr[5] = 0xffffffff;
         s.gpr[6] = 0x10000;
       },
       {"mulhw r7, r4, r5", "mulhwu r8, r4, r5", "mullwo r9, r6, r6", "mulli r10, r4, -3"},
       [](const MachineState& s) {
         EXPECT_EQ(s.gpr[7], 0u);
         EXPECT_EQ(s.gpr[8], 0xfffffffeu);
         // 0x10000 squared is 2^32: its low word is zero and it does not fit in 32 bits, hence OV
         // and SO.
         EXPECT_EQ(s.gpr[9], 0u);
         EXPECT_EQ(s.xer, kSO | kOV);
         EXPECT_EQ(s.gpr[10], 3u);
       }},
      {"defined divides; divide by zero parked, result removed",
       [](MachineState& s) {
         s.gpr[4] = static_cast<std::uint32_t>(-7);
         s.gpr[5] = 2;
         s.gpr[6] = 0;
       },
       {"divw r7, r4, r5", "divwu r8, r4, r5", "divwo. r9, r4, r6", "stw r9, 144(r31)", "li r9, 0", "crclr 0",
        "crclr 1", "crclr 2"},
       [](const MachineState& s) {
         EXPECT_EQ(s.gpr[7], static_cast<std::uint32_t>(-3));  // rounds toward zero
         EXPECT_EQ(s.gpr[8], 0x7ffffffcu);
         // The quotient of the zero divide is undefined, so the body stores it at offset 144, the
         // first undefined slot, then zeroes r9 and clears LT, GT and EQ.
         EXPECT_EQ(s.gpr[9], 0u);
         EXPECT_EQ(s.xer, kSO | kOV);
         EXPECT_EQ(s.cr, 0x10000000u);  // only SO left in cr0
       }},
      {"loads: byte-reversed, algebraic, update",
       [](MachineState& s) { s.gpr[4] = 4; },
       {"addi r20, r31, 160", "lhbrx r5, r20, r4", "lwbrx r6, 0, r20", "lha r7, 126(r20)", "lwzu r8, 8(r20)",
        "subf r20, r31, r20"},
       [](const MachineState& s) {
         // r20 points at scratch (record offset 160), so r20 + 4 holds the bytes 04 05, which load
         // swapped.
         EXPECT_EQ(s.gpr[5], 0x0504u);
         EXPECT_EQ(s.gpr[6], 0x03020100u);
         EXPECT_EQ(s.gpr[7], 0x7e7fu);
         EXPECT_EQ(s.gpr[8], 0x08090a0bu);
         // lwzu leaves its address in r20. Subtracting r31 turns that into the offset 160 + 8,
         // which does not depend on where the record lies.
         EXPECT_EQ(s.gpr[20], 168u);
       }},
      {"sign-extending halfword load of a negative value",
       [](MachineState& s) {
         s.scratch[0] = 0x80;
         s.scratch[1] = 0x01;
       },
       {"addi r20, r31, 160", "lha r5, 0(r20)", "extsb r6, r20", "lbz r7, 0(r20)", "extsb r7, r7"},
       [](const MachineState& s) {
         EXPECT_EQ(s.gpr[5], 0xffff8001u);
         EXPECT_EQ(s.gpr[7], 0xffffff80u);
       }},
      {"stores: byte-reversed, update, multiple",
       [](MachineState& s) {
         s.gpr[5] = 0x11223344;
         s.gpr[29] = 0xaabbccdd;
         s.gpr[30] = 0x01020304;
       },
       {"addi r20, r31, 160", "stwbrx r5, 0, r20", "sthu r5, 6(r20)", "stmw r29, 10(r20)", "subf r20, r31, r20"},
       [](const MachineState& s) {
         // sthu moves r20 to offset 6, so stmw starts at 6 + 10 = 16 and stores r29, r30 and r31.
         // The r31 word is the record's address, so the list stops before it, at byte 23.
         const std::vector<std::uint8_t> want = {0x44, 0x33, 0x22, 0x11, 4,    5,    0x33, 0x44,
                                                 8,    9,    10,   11,   12,   13,   14,   15,
                                                 0xaa, 0xbb, 0xcc, 0xdd, 0x01, 0x02, 0x03, 0x04};
         for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(s.scratch[i], want[i]) << "byte " << i;
         EXPECT_EQ(s.gpr[20], 166u);
       }},
      {"load string: bytes fill from the high end, the rest of the last register zero",
       [](MachineState& s) {
         s.xer = kCA | 6;
         // Starting from all ones shows that lswi itself zeroes the bytes after the fifth.
         s.gpr[6] = 0xffffffff;
       },
       {"addi r20, r31, 161", "lswi r5, r20, 5", "li r21, 0", "lswx r8, r20, r21"},
       [](const MachineState& s) {
         EXPECT_EQ(s.gpr[5], 0x01020304u);
         EXPECT_EQ(s.gpr[6], 0x05000000u);
         EXPECT_EQ(s.gpr[8], 0x01020304u);
         EXPECT_EQ(s.gpr[9], 0x05060000u);
       }},
      {"store string",
       [](MachineState& s) {
         s.gpr[5] = 0xa1a2a3a4;
         s.gpr[6] = 0xb1b2b3b4;
         s.xer = 3;
       },
       {"addi r20, r31, 160", "stswi r5, r20, 6", "addi r20, r20, 10", "li r21, 0", "stswx r6, r20, r21"},
       [](const MachineState& s) {
         // stswi takes its length, 6, from the instruction and stswx takes 3 from XER. Bytes 6 to
         // 9 and 13 keep their initial values, so a store running past its count would show.
         const std::vector<std::uint8_t> want = {0xa1, 0xa2, 0xa3, 0xa4, 0xb1, 0xb2, 6, 7, 8, 9, 0xb1, 0xb2, 0xb3, 13};
         for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(s.scratch[i], want[i]) << "byte " << i;
       }},
      {"bdnz and bdz decrement CTR first, then test it",
       [](MachineState& s) { s.ctr = 2; },
       {"bc 16, 0, .Lt1", "li r3, 1", ".Lt1:", "bc 18, 0, .Lt2", "li r4, 1", ".Lt2:", "bc 18, 0, .Lt0", "li r5, 1",
        ".Lt0:"},
       [](const MachineState& s) {
         // A taken branch skips its `li`, so 0 means taken and 1 means not taken.
         EXPECT_EQ(s.gpr[3], 0u);  // CTR 1: bdnz taken
         EXPECT_EQ(s.gpr[4], 0u);  // CTR 0: bdz taken
         EXPECT_EQ(s.gpr[5], 1u);  // CTR wrapped: bdz not taken
         EXPECT_EQ(s.ctr, 0xffffffffu);
       }},
      {"conditional branches on CR bits, with and without link",
       [](MachineState& s) { s.cr = 0x20000000; },  // cr0 EQ
       {"bc 12, 2, .Lt4", "li r3, 1", ".Lt4:", "bcl 4, 2, .Lt5", "li r4, 1", ".Lt5:", "mflr r5", "bcl 20, 31, .Lt6",
        ".Lt6:", "mflr r6", "subf r5, r5, r6"},
       [](const MachineState& s) {
         EXPECT_EQ(s.gpr[3], 0u);   // beq taken
         EXPECT_EQ(s.gpr[4], 1u);   // bne not taken, still links
         // The li, mflr and bcl between the two return addresses take four bytes each.
         EXPECT_EQ(s.gpr[5], 12u);  // from after the bcl 4 to after the bcl 20
       }},
      {"bclrl ignores the low bits of LR and links",
       [](MachineState&) {},
       {"lis r5, (.Lt3+3)@ha", "addi r5, r5, (.Lt3+3)@l", "mtlr r5", "bclrl 20, 0", "li r3, 1", ".Lt3:", "mflr r6",
        "subf r6, r5, r6"},
       [](const MachineState& s) {
         EXPECT_EQ(s.gpr[3], 0u);
         // The skipped li is 4 bytes before .Lt3 and r5 holds .Lt3 + 3, so the difference is -7.
         EXPECT_EQ(s.gpr[6], static_cast<std::uint32_t>(-4 - 3));  // LR = address after bclrl
       }},
      {"mtcrf writes only the selected fields; mtxer, mfxer",
       [](MachineState& s) {
         s.cr = 0x12345678;
         s.gpr[4] = 0xffffffff;
       },
       {"mtcrf 0x81, r4", "rlwinm r5, r4, 0, 25, 2", "mtxer r5", "mfxer r6"},
       [](const MachineState& s) {
         // Mask bit 0x80 selects cr0 and 0x01 selects cr7, so only the first and last hex digits
         // change.
         EXPECT_EQ(s.cr, 0xf234567fu);
         EXPECT_EQ(s.gpr[6], 0xe000007fu);
       }},
  };
  return table;
}

// The cases share a single guest run, and the position in the batch ties each case to its record.
// A failed run ends the test before any record is read.
TEST(QemuOracle, HandComputedSequences) {
  std::vector<Sequence> batch;
  for (const auto& c : cases()) {
    Sequence seq;
    seq.index = batch.size();
    seq.initial = base_state();
    c.setup(seq.initial);
    // Labels stay in the first column and instructions get a tab. A body line must not be empty,
    // since back() needs a character.
    for (const auto& line : c.body) seq.body.push_back(line.back() == ':' ? line : "\t" + line);
    batch.push_back(seq);
  }
  harness::TempDir dir("sim-diff-test");
  ASSERT_TRUE(dir.ok());
  const std::string program = build_program(Toolchain{}, write_program(batch), dir.path().string(), "oracle");
  const ResultBytes result = run_on_qemu(program, std::chrono::seconds(60));
  ASSERT_TRUE(result.ok) << result.end;
  // Final states are stored by the epilogues on the way to _exit, so after an earlier stop some
  // records could still hold their initial state.
  ASSERT_TRUE(result.reached_exit) << result.end;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // The checks are lambdas that do not know their case, so the trace adds its name to a failure.
    SCOPED_TRACE(cases()[i].name);
    cases()[i].check(read_record(result.bytes, i));
  }
}

}  // namespace
}  // namespace sim_diff
