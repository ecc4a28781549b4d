// Calls and returns in translated code: bl calls the target's block on the
// host stack and blr returns there only when LR and the registers' layout
// agree with the frame (jit_emit_call.cpp). Each program is run by run_code
// on the translator, under --jit-verify and on the interpreter, and every
// difference in registers, memory, count or stop fails it; the programs
// return the way compilers do and also the ways that break a prediction:
// LR changed, the saved return address rewritten, frames skipped as
// longjmp does, recursion deeper than the host keeps frames for, and calls
// that never return.
#include <gtest/gtest.h>

#include <string>

#include "encode.hpp"
#include "run_case.hpp"
#include "test_machine.hpp"

namespace {

using namespace simtest;
using namespace enc;
using ppcsim::StopKind;
using u32 = std::uint32_t;

constexpr u32 cmplwi(u32 ra, u32 v) { return D(10, 0, ra, static_cast<std::int32_t>(v)); }
constexpr u32 andi_rc(u32 ra, u32 rs, u32 v) { return D(28, rs, ra, static_cast<std::int32_t>(v)); }
constexpr u32 beqlr() { return XL(12, 2, 0, 16); }
constexpr u32 ble(std::int32_t bd) { return B(4, 1, bd); }
constexpr u32 beq(std::int32_t bd) { return B(12, 2, bd); }
constexpr u32 blt(std::int32_t bd) { return B(12, 0, bd); }
constexpr u32 cmpwi(u32 ra, std::int32_t v) { return D(11, 0, ra, v); }
constexpr u32 cmplw(u32 field, u32 ra, u32 rb) { return X(31, field << 2, ra, rb, 32); }
constexpr u32 mr_rc(u32 ra, u32 rs) { return X(31, rs, ra, rs, 444, 1); }
constexpr u32 subf_rc(u32 rt, u32 ra, u32 rb) { return XO(rt, ra, rb, 0, 40, 1); }

// Code with forward references: at() is the next word's offset; a branch
// to a later offset is written as a placeholder and set with patch().
struct Code {
  std::vector<u32> w;
  std::int32_t at() const { return static_cast<std::int32_t>(4 * w.size()); }
  std::size_t put(u32 word) {
    w.push_back(word);
    return w.size() - 1;
  }
  // The branch at word k to offset `to`: I form (b, bl) or B form (bc).
  void patch(std::size_t k, std::int32_t to) {
    const std::int32_t d = to - static_cast<std::int32_t>(4 * k);
    w[k] |= (w[k] >> 26) == 18 ? (static_cast<u32>(d) & 0x03fffffc) : (static_cast<u32>(d) & 0xfffc);
  }
  // A 16-byte frame with LR saved in the caller's (as the ABI has it), and
  // the return through it.
  void enter_frame() {
    put(stwu(1, 1, -16));
    put(mflr(0));
    put(stw(0, 1, 20));
  }
  void leave_frame() {
    put(lwz(0, 1, 20));
    put(mtlr(0));
    put(addi(1, 1, 16));
    put(blr());
  }
};

// fib(n) the way a compiler writes it: a frame, LR and two registers saved,
// two recursive calls, the epilogue. main calls it from a counted loop.
// record: the calls' continuations are `mr.` and `subf.`, which set CR0
// before anything can see it, so the returns (the leaf's after cmplwi, the
// others' after subf.) leave it unstored; it computes f(n) = f(n - 2) -
// f(n - 1) then (signs alternate, and so does the field).
std::vector<u32> recursive_fib(u32 n, u32 rounds, bool record = false) {
  Code c;
  c.put(li(20, static_cast<std::int32_t>(rounds)));
  c.put(mtctr(20));
  const std::int32_t loop = c.at();
  c.put(li(3, static_cast<std::int32_t>(n)));
  const std::size_t call = c.put(I(0, 0, 1));
  c.put(add(21, 21, 3));
  c.put(bdnz(loop - c.at()));
  const std::size_t to_end = c.put(I(0));
  const std::int32_t fib = c.at();
  c.patch(call, fib);
  c.enter_frame();
  c.put(stw(31, 1, 12));
  c.put(stw(30, 1, 8));
  c.put(cmplwi(3, 1));
  const std::size_t leaf = c.put(ble(0));
  c.put(mr(31, 3));
  c.put(addi(3, 31, -1));
  c.put(I(fib - c.at(), 0, 1));
  c.put(record ? mr_rc(30, 3) : mr(30, 3));
  c.put(addi(3, 31, -2));
  c.put(I(fib - c.at(), 0, 1));
  c.put(record ? subf_rc(3, 30, 3) : add(3, 3, 30));
  c.patch(leaf, c.at());
  c.put(lwz(30, 1, 8));
  c.put(lwz(31, 1, 12));
  c.leave_frame();
  c.patch(to_end, c.at());
  return c.w;
}

// sum(n) = n + sum(n - 1) with a frame per level and a conditional return
// at the bottom: `depth` levels deep.
std::vector<u32> deep_recursion(u32 depth) {
  Code c;
  c.put(lis(3, static_cast<std::int32_t>(depth >> 16)));
  c.put(ori(3, 3, depth & 0xffff));
  const std::size_t call = c.put(I(0, 0, 1));
  const std::size_t to_end = c.put(I(0));
  const std::int32_t sum = c.at();
  c.patch(call, sum);
  c.put(D(11, 0, 3, 0));  // cmpwi r3,0
  c.put(beqlr());
  c.enter_frame();
  c.put(stw(3, 1, 8));
  c.put(addi(3, 3, -1));
  c.put(I(sum - c.at(), 0, 1));
  c.put(lwz(4, 1, 8));
  c.put(add(3, 3, 4));
  c.leave_frame();
  c.patch(to_end, c.at());
  return c.w;
}

// `rounds` times: a call, r4 += 1 (where the call returns to) and r6 += 1
// (where a return one word late lands); then a branch to the end. The
// call's word and that branch's, to be patched.
struct CallingLoop {
  std::size_t call, to_end;
};
CallingLoop calling_loop(Code& c, u32 rounds) {
  c.put(li(5, static_cast<std::int32_t>(rounds)));
  c.put(mtctr(5));
  const std::int32_t loop = c.at();
  const std::size_t call = c.put(I(0, 0, 1));
  c.put(addi(4, 4, 1));
  c.put(addi(6, 6, 1));
  c.put(bdnz(loop - c.at()));
  return {call, c.put(I(0))};
}

// A leaf called from a loop returns to LR + 4 every other time (it counts
// its calls in r10), so the return misses the frame the call pushed; LR's
// low bits are set then too (a branch ignores them).
std::vector<u32> changed_lr(u32 rounds) {
  Code c;
  const auto [call, to_end] = calling_loop(c, rounds);
  c.patch(call, c.at());
  c.put(addi(10, 10, 1));
  c.put(andi_rc(9, 10, 1));
  const std::size_t even = c.put(beq(0));
  c.put(mflr(8));
  c.put(addi(8, 8, 7));
  c.put(mtlr(8));
  c.patch(even, c.at());
  c.put(blr());
  c.patch(to_end, c.at());
  return c.w;
}

// f saves LR in its frame and calls g, which rewrites that saved address
// to skip one instruction after f's call; f returns through the rewritten
// address. Then the same with g leaving it.
std::vector<u32> rewritten_return_address(u32 rounds) {
  Code c;
  const auto [call_f, to_end] = calling_loop(c, rounds);
  c.patch(call_f, c.at());  // f
  c.enter_frame();
  const std::size_t call_g = c.put(I(0, 0, 1));
  c.leave_frame();
  c.patch(call_g, c.at());  // g: rewrites it on odd rounds (CTR odd)
  c.put(mfctr(7));
  c.put(andi_rc(7, 7, 1));
  c.put(beqlr());
  c.put(lwz(8, 1, 20));
  c.put(addi(8, 8, 4));
  c.put(stw(8, 1, 20));
  c.put(blr());
  c.patch(to_end, c.at());
  return c.w;
}

// As longjmp: a saves its return address and stack pointer, calls b, b
// calls c, and c returns straight to a's caller with them, so the frames
// of a's and b's calls are never returned through.
std::vector<u32> skipped_frames(u32 rounds) {
  Code c;
  c.put(lis(11, static_cast<std::int32_t>(kData >> 16)));
  const auto [call_a, to_end] = calling_loop(c, rounds);
  c.patch(call_a, c.at());  // a
  c.put(mflr(0));
  c.put(stw(0, 11, 0));
  c.put(stw(1, 11, 4));
  c.put(stwu(1, 1, -16));
  const std::size_t call_b = c.put(I(0, 0, 1));
  c.put(addi(12, 12, 1));   // never reached
  c.patch(call_b, c.at());  // b
  c.enter_frame();
  const std::size_t call_c = c.put(I(0, 0, 1));
  c.put(addi(12, 12, 1));   // never reached
  c.patch(call_c, c.at());  // c
  c.put(addi(13, 13, 1));
  c.put(lwz(0, 11, 0));
  c.put(lwz(1, 11, 4));
  c.put(mtlr(0));
  c.put(blr());
  c.patch(to_end, c.at());
  return c.w;
}

// A loop calls code that branches back to the call instead of returning:
// more calls than the host stack could hold frames for.
std::vector<u32> calls_that_never_return(u32 rounds) {
  Code c;
  c.put(lis(5, static_cast<std::int32_t>(rounds >> 16)));
  c.put(ori(5, 5, rounds & 0xffff));
  c.put(mtctr(5));
  const std::int32_t loop = c.at();
  const std::size_t call = c.put(I(0, 0, 1));
  c.patch(call, c.at());
  c.put(addi(3, 3, 1));
  c.put(bdnz(loop - c.at()));
  return c.w;
}

u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
u32 alternating_fib(u32 n) { return n < 2 ? n : alternating_fib(n - 2) - alternating_fib(n - 1); }

// A leaf compares into CR field `field` just before its blr, and is called
// from two sites of one loop; after each, the whole CR is summed (mfcr) in
// r20. The first site's continuation sets CR0 first. The second one's runs
// from round 150 only, and there the leaf rewrites its first word, which
// sets CR0 as well until then, into `mfcr r8` that reads it (once: a store
// into code leaves translated code; the leaf stores into kData otherwise).
// In writable code.
std::vector<u32> field_left_at_return(u32 field) {
  Code c;
  constexpr u32 kReads = mfcr(8);
  const std::size_t address_of_x = c.put(0);
  const std::size_t address_of_x_low = c.put(0);
  c.put(lis(16, static_cast<std::int32_t>(kData >> 16)));
  c.put(lis(7, static_cast<std::int32_t>(kReads >> 16)));
  c.put(ori(7, 7, kReads & 0xffff));
  c.put(li(11, 50));
  c.put(li(5, 200));
  c.put(mtctr(5));
  const std::int32_t loop = c.at();
  c.put(mr(15, 16));
  const std::size_t first = c.put(I(0, 0, 1));
  c.put(cmpwi(10, 7));
  c.put(mfcr(9));
  c.put(add(20, 20, 9));
  c.put(cmplwi(10, 150));
  const std::size_t skip = c.put(blt(0));
  c.put(mr(15, 17));
  const std::size_t second = c.put(I(0, 0, 1));
  const std::int32_t x = c.at();
  c.put(cmpwi(10, 7));
  c.put(mfcr(9));
  c.put(add(20, 20, 9));
  c.put(mr(17, 16));
  c.patch(skip, c.at());
  const std::size_t over = c.put(I(0));
  const std::int32_t leaf = c.at();
  c.patch(first, leaf);
  c.patch(second, leaf);
  c.put(addi(10, 10, 1));
  c.put(stw(7, 15, 0));
  c.put(cmplw(field, 11, 10));
  c.put(blr());
  c.patch(over, c.at());
  c.put(bdnz(loop - c.at()));
  const u32 at_x = kCode + static_cast<u32>(x);
  c.w[address_of_x] = lis(17, static_cast<std::int32_t>(at_x >> 16));
  c.w[address_of_x_low] = ori(17, 17, at_x & 0xffff);
  return c.w;
}

// The executable run_code makes of `code`: it, then the exit (li r0,1; sc).
std::vector<std::uint8_t> program(std::vector<u32> code, bool writable = false) {
  code.push_back(li(0, 1));
  code.push_back(sc());
  const auto bytes = words_to_bytes(code);
  const u32 rights = PF_R | PF_X | (writable ? PF_W : 0);
  return build_elf(kCode, {{kCode, bytes, static_cast<u32>(bytes.size()), rights}, {kData, {}, 4096, PF_R | PF_W}});
}

// A return through an LR that holds any word, with no frame of a call
// pushed (LR as the entry's sentinel frame holds it) or under one.
std::vector<u32> return_to(u32 lr, bool in_a_call) {
  Code c;
  c.put(lis(5, static_cast<std::int32_t>(lr >> 16)));
  c.put(ori(5, 5, lr & 0xffff));
  c.put(li(6, 300));
  c.put(mtctr(6));
  const std::int32_t loop = c.at();  // warm: the return is translated
  c.put(addi(3, 3, 1));
  c.put(bdnz(loop - c.at()));
  if (in_a_call) c.put(I(4, 0, 1));  // bl to the next word
  c.put(mtlr(5));
  c.put(blr());
  return c.w;
}

TEST(CallReturn, ProgramsGiveTheInterpretersState) {
  struct Case {
    std::string name;
    std::vector<u32> code;
    std::vector<std::pair<unsigned, u32>> expected;  // register, value at the end
    StopKind stop = StopKind::Exit;
    bool writable = false;  // the code
  };
  const Case cases[] = {
      {"recursive fib", recursive_fib(12, 4), {{21, 4 * fib(12)}}},
      {"recursion deeper than the host's frames", deep_recursion(3000), {{3, 3000u * 3001 / 2}}},
      {"LR changed before returning", changed_lr(300), {{4, 150}, {6, 300}}},
      {"return address rewritten in the frame", rewritten_return_address(300), {{4, 150}, {6, 300}}},
      {"frames skipped as longjmp does", skipped_frames(2000), {{4, 2000}, {6, 2000}, {12, 0}, {13, 2000}}},
      {"calls that never return", calls_that_never_return(600000), {{3, 600000}}},
      {"return to LR = -1", return_to(0xffffffff, false), {{3, 300}}, StopKind::ExecOutside},
      {"return to LR = 1", return_to(1, false), {{3, 300}}, StopKind::ExecOutside},
      {"return to LR = -1 in a call", return_to(0xffffffff, true), {{3, 300}}, StopKind::ExecOutside},
      {"recursive calls whose continuations set CR0 first",
       recursive_fib(12, 4, true),
       {{21, 4 * alternating_fib(12)}}},
      {"CR0 left to continuations setting it, one rewritten to read it",
       field_left_at_return(0),
       {{10, 251}},
       StopKind::Exit,
       true},
      {"CR1 left to continuations setting CR0", field_left_at_return(1), {{10, 251}}, StopKind::Exit, true},
  };
  for (const Case& c : cases) {
    const auto o = run_image_case(program(c.code, c.writable), {}, 10'000'000);
    if (!o) {
      ADD_FAILURE() << c.name;
      continue;
    }
    EXPECT_EQ(o->machine->stop.kind, c.stop) << c.name;
    for (const auto& [r, v] : c.expected) EXPECT_EQ(o->cpu().r[r], v) << c.name << ": r" << r;
  }
}

// Returns go on at their continuation's block, which must check the budget
// itself: the callee ran since the caller's loop head checked for it.
TEST(CallReturn, InstructionLimitStopsExactlyAcrossCallsAndReturns) {
  const std::vector<u32> code = recursive_fib(8, 3);  // some 2500 instructions
  for (std::uint64_t n = 1; n < 2000; n += 37) {
    const auto o = run_code(code, {}, n);
    EXPECT_EQ(o.machine->stop.kind, StopKind::InsnLimit) << n;
    EXPECT_EQ(o.result.instructions, n);
  }
  // Every step of some calls past the interpreter's tail, with returns
  // leaving CR0 unstored: a stop right after such a return must find it
  // (three of these limits stop at a return with no budget left).
  const std::vector<u32> leaves_cr0 = recursive_fib(8, 3, true);
  for (std::uint64_t n = 1080; n < 1110; ++n) EXPECT_EQ(run_code(leaves_cr0, {}, n).result.instructions, n);
}

}  // namespace
