// Injections land after exactly N completed instructions with either
// engine: a counted loop whose result says when a flipped register or code
// word took effect, and the specs' refusals.
#include <elf.h>
#include <gtest/gtest.h>

#include "encode.hpp"
#include "inject.hpp"
#include "test_machine.hpp"

namespace {

using namespace simtest;
using namespace enc;
using ppcsim::StopKind;
using u32 = std::uint32_t;

// r3 = 100 adds of r5 = 2; the add of iteration k is instruction 4 + 2k, the
// last use of r5 is instruction 202, the exit sc is 205 (206 in all).
const std::vector<u32> kLoop = {li(3, 0), li(5, 2), li(4, 100), mtctr(4), add(3, 3, 5), bdnz(-4), li(0, 1), sc()};
constexpr u32 kAddWord = kCode + 4 * 4;

ppcsim::ElfImage loop_image() {
  return ppcsim::parse_elf(build_elf(kCode, {{kCode, words_to_bytes(kLoop), 0x1000, PF_R | PF_X}}));
}

struct LoopRun {
  int status;
  std::uint64_t instructions;
  std::vector<ppcsim::InjectionRecord> records;
};

LoopRun run_loop(const std::vector<std::string>& specs, bool translate, std::uint64_t max_insns = 1'000'000) {
  const ppcsim::ElfImage image = loop_image();
  ppcsim::Machine m(image, {});
  std::vector<ppcsim::Injection> injections;
  for (const std::string& s : specs) injections.push_back(ppcsim::parse_injection(s, image));
  const auto r = ppcsim::run_with_injections(m, max_insns, injections, translate);
  EXPECT_TRUE(m.stop.kind == StopKind::Exit || m.stop.kind == StopKind::InsnLimit);
  return {m.stop.kind == StopKind::Exit ? m.stop.status : -1, r.run.instructions, r.records};
}

TEST(Inject, TakesEffectAfterExactlyNInstructionsWithEitherEngine) {
  struct Case {
    std::string spec;
    int status;  // r3 & 0xff at exit
  };
  const char* add_byte = "mem:0x10000012^0x08@";  // rB of the add: r5 -> r4 (= 100)
  const Case cases[] = {
      {"r5^0x1@0", 200},                                        // before li r5,2 sets it: nothing changes
      {"r5^0x1@2", 300 & 0xff},                                 // every add sees 3
      {"r5^0x1@100", 300 - 48},                                 // before the add of iteration 48
      {"r5^0x1@101", 299 - 48},                                 // just after it
      {"r5^0x1@202", 201},                                      // before the last use
      {"r5^0x1@203", 200},                                      // after the last use: nothing changes
      {"r3^0x100@205", 200},                                    // only bits above the exit status
      {"r3^0x1@205", 201},                                      // before the sc that reads r3
      {"ctr^0x1@3", 200},                                       // before mtctr sets it
      {"ctr^0x2@4", 204},                                       // two more iterations
      {std::string(add_byte) + "100", (96 + 100 * 52) & 0xff},  // code changed inside a hot, translated loop
      {std::string(add_byte) + "0", (100 * 100) & 0xff},
  };
  for (const Case& c : cases)
    for (const bool translate : {true, false}) {
      const LoopRun r = run_loop({c.spec}, translate);
      EXPECT_EQ(r.status, c.status) << c.spec << (translate ? " jit" : " interpreted");
      ASSERT_EQ(r.records.size(), 1u);
      EXPECT_TRUE(r.records[0].applied) << c.spec;
    }
}

TEST(Inject, RecordsOldAndNewValuesAndWhatWasNotReached) {
  const LoopRun r = run_loop({"r5^0x6@203", "r4^0x1@206", "lr^0x10@100000", "r5^0x1@2", "r5^0x1@2"}, true);
  ASSERT_EQ(r.records.size(), 5u);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.records[0].applied);
  EXPECT_EQ(r.records[0].old_value, 2u);
  EXPECT_EQ(r.records[0].new_value, 4u);
  EXPECT_FALSE(r.records[1].applied);  // the run has ended at 206
  EXPECT_FALSE(r.records[2].applied);
  // Two at one N apply in the order given: the second sees the first's value.
  EXPECT_EQ(r.records[3].old_value, 2u);  // li r5,2 is instruction 1, complete at N = 2
  EXPECT_EQ(r.records[3].new_value, 3u);
  EXPECT_EQ(r.records[4].old_value, 3u);
  EXPECT_EQ(r.records[4].new_value, 2u);

  const LoopRun limited = run_loop({"r5^0x1@50", "r5^0x1@51"}, true, 50);
  EXPECT_EQ(limited.instructions, 50u);
  EXPECT_TRUE(limited.records[0].applied);
  EXPECT_FALSE(limited.records[1].applied);
}

// An injection stops the run after N instructions (past the interpreter's
// tail here, so translated code hands over at every step of a round), then
// the dispatcher resumes wherever that is: inside a select's skipped words,
// between stores merged into one, in a block entered with a compare's field
// pending, right after an FPR was kept in an xmm register. Every engine
// must then end as the interpreter does, in every register and byte.
TEST(Inject, ResumedAmidTranslatedShapesEveryEngineEndsAsTheInterpreter) {
  constexpr u32 cmpw45 = X(31, 0, 4, 5, 0);
  struct Shape {
    const char* name;
    std::vector<u32> loop;  // run 300 times (CTR), then the exit
    std::vector<const char*> specs;
    u32 r10 = kData;  // the loads' or stores' address
  };
  const Shape shapes[] = {
      {"a select: bgt over three",
       {add(4, 4, 6), X(31, 5, 5, 4, 316), M(21, 6, 6, 7, 0, 31), cmpw45, B(12, 1, 16), XO(3, 4, 3, 0, 40, 0),
        add(7, 7, 4), li(8, 4), add(29, 29, 3), add(29, 29, 7), add(29, 29, 8)},
       {"r4^0x80000000", "r7^0x1", "cr^0x40000000"}},
      {"four byte stores of shifted copies",
       {addi(9, 9, 0x1235), rlwinm(9, 9, 3, 0, 31), srwi(6, 9, 8), srwi(7, 9, 16), srwi(8, 9, 24), stb(8, 10, 0),
        stb(7, 10, 1), stb(6, 10, 2), stb(9, 10, 3), addi(10, 10, 4)},
       {"r9^0x100", "r10^0x4", "r7^0xff"}},
      {"a field carried into the side exit's target",
       {D(33, 7, 10, -4), cmpw45, B(12, 1, 12), add(4, 4, 7), I(4), lwz(4, 8, 0), D(33, 5, 8, -4), cmpw45,
        addi(4, 4, 3)},
       {"cr^0x20000000", "r5^0x1", "r4^0x80000000"},
       kData + 0x1000},
      {"FPRs kept in xmm registers",
       {lfd(1, 10, 0), fadd(2, 1, 3), fmul(4, 2, 5), stfd(4, 10, 8), fadd(3, 3, 2), addi(10, 10, 8)},
       {"f2^0x8000000000000000", "f3^0x1", "f5^0x10"}},
  };
  std::vector<u32> data(1024);
  u32 x = 0x9e3779b9;
  for (u32& w : data) w = x = x * 1664525 + 1013904223;
  for (const Shape& shape : shapes) {
    std::vector<u32> code = shape.loop;
    code.push_back(bdnz(-4 * static_cast<std::int32_t>(shape.loop.size())));
    code.push_back(li(0, 1));
    code.push_back(sc());
    const ppcsim::ElfImage image =
        ppcsim::parse_elf(build_elf(kCode, {{kCode, words_to_bytes(code), 0x1000, PF_R | PF_X},
                                            {kData, words_to_bytes(data), 0x1000, PF_R | PF_W}}));
    const auto run = [&](const ppcsim::Injection& injection, bool translate, bool verify, unsigned after) {
      auto m = std::make_unique<ppcsim::Machine>(image, ppcsim::LoadOptions{});
      m->cpu.ctr = 300;
      for (u32 r = 3; r < 9; ++r) m->cpu.r[r] = data[r] ^ (r << 28);
      m->cpu.r[8] = kData + 0x800;
      m->cpu.r[10] = shape.r10;
      const auto r = ppcsim::run_with_injections(*m, 100'000, {injection}, translate, false, nullptr, verify, after);
      EXPECT_TRUE(r.records.at(0).applied);
      return std::make_pair(std::move(m), r.run);
    };
    for (const char* spec : shape.specs)
      for (std::uint64_t n = 700; n < 712; ++n) {
        const ppcsim::Injection injection = ppcsim::parse_injection(spec + ("@" + std::to_string(n)), image);
        SCOPED_TRACE(testing::Message() << shape.name << ", " << injection.spec);
        const auto [reference, expected] = run(injection, false, false, 1);
        EXPECT_EQ(reference->stop.kind, StopKind::Exit);
        for (const auto& [verify, after] : {std::pair{false, 1u}, {false, 2u}, {true, 1u}}) {
          const auto [m, got] = run(injection, true, verify, after);
          EXPECT_EQ(differences(*reference, expected, *m, got), "") << "verify " << verify << ", after " << after;
        }
      }
  }
}

TEST(Inject, RefusesBadSpecs) {
  const ppcsim::ElfImage image = loop_image();
  for (const char* spec : {"", "r5", "r5^1", "r5@1", "r32^1@0", "r05^1@0", "f32^1@0", "r5^@1", "r5^1@", "r5^1@-1",
                           "r5^1@1x", "r5^0x100000000@1", "pc^0x2@0", "mem:^1@0", "mem:0x100000000^1@0",
                           "mem:0x10^0x100@0", "nosuch[0]^1@0", "x^1@0", "^1@0"})
    EXPECT_THROW(ppcsim::parse_injection(spec, image), ppcsim::UsageError) << spec;
  EXPECT_EQ(ppcsim::parse_injection("f31^0xffffffffffffffff@7", image).mask, ~std::uint64_t{0});
}

}  // namespace
