// The native reader on host programs whose globals and way of ending are known.
#include "native_reader.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "catalogue.h"
#include "process_listing.h"

using namespace harness;

namespace {

std::string probe(const std::string& name) { return std::string(HARNESS_PROBE_DIR) + "/" + name; }

const std::vector<std::string> probe_globals{"probe_u32", "probe_i32", "probe_i16", "probe_record", "probe_bytes"};

std::int64_t value_of(const RunOutcome& outcome, const GlobalLayout& layout, std::size_t index = 0) {
  auto decoded = decode(layout, outcome.globals.at(layout.name), ByteOrder::little);
  EXPECT_TRUE(decoded.global) << decoded.error;
  return decoded.global ? decoded.global->fields.at(0).values.at(index) : 0;
}

class ReadsGlobalsAtExit : public ::testing::TestWithParam<const char*> {};

// Static non-PIE and dynamic PIE: the second needs the load offset added.
TEST_P(ReadsGlobalsAtExit, GivesTheValuesTheProgramLeft) {
  RunOutcome outcome = run_native(probe(GetParam()), probe_globals);
  ASSERT_EQ(outcome.end, RunEnd::exited) << describe_end(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.runner, "native");
  ASSERT_EQ(outcome.globals.size(), probe_globals.size());
  EXPECT_EQ(value_of(outcome, scalar_global("probe_u32", ScalarType::u32)), 0xdeadbeef);
  EXPECT_EQ(value_of(outcome, scalar_global("probe_i32", ScalarType::i32)), -123456);
  EXPECT_EQ(value_of(outcome, scalar_global("probe_i16", ScalarType::i16, 4), 3), -32768);
  GlobalLayout record{"probe_record", {{"value", ScalarType::i16, 1, 0}, {"index", ScalarType::i8, 1, 2}}, 4};
  auto decoded = decode(record, outcome.globals.at("probe_record"), ByteOrder::little);
  ASSERT_TRUE(decoded.global) << decoded.error;
  EXPECT_EQ(decoded.global->field("value")->values.at(0), -7);
  EXPECT_EQ(decoded.global->field("index")->values.at(0), 5);
  const auto& bytes = outcome.globals.at("probe_bytes");
  ASSERT_EQ(bytes.size(), 3000000u);
  EXPECT_EQ(bytes.front(), 0);
  EXPECT_EQ(bytes.back(), 0x5a);
}

INSTANTIATE_TEST_SUITE_P(StaticAndPie, ReadsGlobalsAtExit, ::testing::Values("probe-static", "probe-pie"),
                         [](const auto& info) { return std::string(info.param) == "probe-pie" ? "Pie" : "Static"; });

struct EndCase {
  const char* program;
  RunEnd end;
  int status;
  int signal;
};

class TellsHowTheRunEnded : public ::testing::TestWithParam<EndCase> {};

TEST_P(TellsHowTheRunEnded, AndStillReadsWhatItCan) {
  const EndCase& c = GetParam();
  RunOutcome outcome = run_native(probe(c.program), {"probe_u32"});
  EXPECT_EQ(outcome.end, c.end) << describe_end(outcome);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.signal, c.signal);
  // Every end passes through the exit stop, except that some kernels give
  // none to a program killed by SIGKILL.
  if (c.signal != SIGKILL) {
    ASSERT_TRUE(outcome.globals.count("probe_u32")) << describe_end(outcome);
    EXPECT_EQ(value_of(outcome, scalar_global("probe_u32", ScalarType::u32)), 0xdeadbeef);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, TellsHowTheRunEnded,
                         ::testing::Values(EndCase{"probe-exit3", RunEnd::exited, 3, 0},
                                           EndCase{"probe-segv", RunEnd::crashed, 0, SIGSEGV},
                                           EndCase{"probe-sigterm", RunEnd::killed, 0, SIGTERM},
                                           EndCase{"probe-sigkill", RunEnd::killed, 0, SIGKILL}),
                         [](const auto& info) {
                           std::string name = info.param.program;
                           return name.substr(name.find('-') + 1);
                         });

TEST(NativeReader, NamesTheFaultAddressOfACrash) {
  RunOutcome outcome = run_native(probe("probe-segv"), {"probe_u32"});
  EXPECT_EQ(describe_end(outcome), "crashed: SIGSEGV (fault at 0x0)");
}

TEST(NativeReader, KillsAProgramThatRunsTooLongAndLeavesNothingBehind) {
  const std::string program = probe("probe-spin");
  RunOutcome outcome = run_native(program, {"probe_u32"}, std::chrono::milliseconds(300));
  EXPECT_EQ(outcome.end, RunEnd::timeout) << describe_end(outcome);
  EXPECT_TRUE(processes_left_mentioning(program).empty());
}

struct RefusalCase {
  std::string name;
  std::string program;
  std::vector<std::string> globals;
  std::string message;
};

TEST(NativeReader, RefusesWhatItCannotRunWithOneLine) {
  const std::vector<RefusalCase> cases{
      {"missing file",
       "/nonexistent/program",
       {"probe_u32"},
       "cannot open: No such file or directory: /nonexistent/program"},
      {"not ELF", std::string(SUITE_INPUTS_DIR) + "/text.txt", {"probe_u32"}, "not an ELF file: "},
      {"unknown symbol", probe("probe-static"), {"no_such_global"}, "no symbol no_such_global in "},
  };
  for (const auto& c : cases) {
    RunOutcome outcome = run_native(c.program, c.globals);
    EXPECT_EQ(outcome.end, RunEnd::not_started) << c.name;
    EXPECT_EQ(outcome.message.rfind(c.message, 0), 0u) << c.name << ": " << outcome.message;
    EXPECT_EQ(outcome.message.find('\n'), std::string::npos) << c.name;
  }
}

}  // namespace
