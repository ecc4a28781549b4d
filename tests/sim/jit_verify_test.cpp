// The block verifier of --jit-verify against stand-ins for both engines, so
// each kind of difference can be made on purpose: it must name the first
// register, memory byte, count or stop that differs, and re-run the
// interpreter over the shorter count when a block ends early.
#include <elf.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "jit_verify.hpp"
#include "test_machine.hpp"

namespace {

using namespace simtest;
using ppcsim::Machine;
using ppcsim::StopKind;
using ppcsim::jit::BlockRun;
using ppcsim::jit::Exit;

std::unique_ptr<Machine> machine() {
  const auto code = words_to_bytes({0x60000000, 0x60000000, 0x60000000});  // three nops
  const auto file = build_elf(kCode, {{kCode, code, 12, PF_R | PF_X}, {kData, {}, 4096, PF_R | PF_W}});
  auto m = std::make_unique<Machine>(ppcsim::parse_elf(file), ppcsim::LoadOptions{});
  m->cpu.pc = kCode;
  return m;
}

// An engine's effect on the state for n instructions: r3 += step, a byte
// stored at kData, pc moved on.
struct Effect {
  std::uint32_t step = 1;
  std::uint8_t byte = 0x5a;
};

struct Case {
  const char* name;
  Effect reference, translated;
  std::int64_t translated_completes;  // of the 3 the block has
  bool same;
  const char* report;  // part of the one-line report
};

class Verifier : public testing::TestWithParam<Case> {};

TEST_P(Verifier, ReportsTheFirstDifference) {
  const Case& c = GetParam();
  auto m = machine();
  std::vector<std::int64_t> reference_runs;
  const ppcsim::jit::Reference reference = [&](std::int64_t n) {
    reference_runs.push_back(n);
    m->cpu.r[3] += c.reference.step * static_cast<std::uint32_t>(n);
    if (m->mem.store<std::uint8_t>(kData, c.reference.byte) != ppcsim::Access::Ok) ADD_FAILURE();
    m->stop.kind = StopKind::InsnLimit;
    m->stop.pc = m->cpu.pc + 4 * static_cast<std::uint32_t>(n);
    return n;
  };
  const auto translated = [&] {
    const std::int64_t n = c.translated_completes;
    m->cpu.r[3] += c.translated.step * static_cast<std::uint32_t>(n);
    *m->mem.host(kData) = c.translated.byte;  // as translated code stores: no journal
    m->cpu.pc += 4 * static_cast<std::uint32_t>(n);
    return BlockRun{n, Exit::Continue};
  };
  Exit exit = Exit::Stopped;
  const bool same = ppcsim::jit::verify_block(*m, reference, 3, translated, exit);
  EXPECT_EQ(same, c.same);
  if (c.same) {
    EXPECT_EQ(exit, Exit::Continue);
    EXPECT_EQ(m->cpu.r[3], c.translated.step * c.translated_completes);  // the translated result stays
    EXPECT_EQ(m->cpu.pc, kCode + 4 * c.translated_completes);
  } else {
    EXPECT_EQ(m->stop.kind, StopKind::JitMismatch);
    EXPECT_EQ(m->stop.pc, kCode);
    EXPECT_NE(m->stop.detail.find(c.report), std::string::npos) << m->stop.detail;
  }
  // The interpreter's store was undone before the block ran.
  if (c.same) {
    EXPECT_EQ(*m->mem.host(kData), c.translated.byte);
  }
  if (c.translated_completes < 3) {
    EXPECT_EQ(reference_runs, (std::vector<std::int64_t>{3, c.translated_completes}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Block, Verifier,
    testing::Values(Case{"agreeing", {}, {}, 3, true, ""},
                    Case{"register", {1, 0x5a}, {2, 0x5a}, 3, false, "r3 is 0x6 translated, 0x3 interpreted"},
                    Case{"memory", {1, 0x5a}, {1, 0x5b}, 3, false, "byte at 0x10010000 is 0x5b translated, 0x5a"},
                    Case{"ended_early_and_agreeing", {}, {}, 2, true, ""},
                    Case{"ended_early_and_not", {1, 0x5a}, {3, 0x5a}, 1, false, "r3 is 0x3 translated, 0x1"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Verifier, ReportsACountOrStopThatDiffers) {
  auto m = machine();
  const ppcsim::jit::Reference reference = [&](std::int64_t n) {
    m->stop.kind = StopKind::InsnLimit;
    m->stop.pc = m->cpu.pc + 4 * static_cast<std::uint32_t>(n);
    return n;
  };
  Exit exit;
  // More than the interpreter did.
  EXPECT_FALSE(ppcsim::jit::verify_block(
      *m, reference, 2,
      [&] {
        return BlockRun{3, Exit::Continue};
      },
      exit));
  EXPECT_NE(m->stop.detail.find("completed 3 instructions translated, 2 interpreted"), std::string::npos)
      << m->stop.detail;
  // A stop the interpreter did not make.
  m = machine();
  EXPECT_FALSE(ppcsim::jit::verify_block(
      *m, reference, 2,
      [&] {
        m->fault(StopKind::Trap);
        return BlockRun{2, Exit::Stopped};
      },
      exit));
  EXPECT_NE(m->stop.detail.find("stopped as trap translated, instruction-limit interpreted"), std::string::npos)
      << m->stop.detail;
}

}  // namespace
