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

TEST(Inject, RefusesBadSpecs) {
  const ppcsim::ElfImage image = loop_image();
  for (const char* spec : {"", "r5", "r5^1", "r5@1", "r32^1@0", "r05^1@0", "f32^1@0", "r5^@1", "r5^1@", "r5^1@-1",
                           "r5^1@1x", "r5^0x100000000@1", "pc^0x2@0", "mem:^1@0", "mem:0x100000000^1@0",
                           "mem:0x10^0x100@0", "nosuch[0]^1@0", "x^1@0", "^1@0"})
    EXPECT_THROW(ppcsim::parse_injection(spec, image), ppcsim::UsageError) << spec;
  EXPECT_EQ(ppcsim::parse_injection("f31^0xffffffffffffffff@7", image).mask, ~std::uint64_t{0});
}

}  // namespace
