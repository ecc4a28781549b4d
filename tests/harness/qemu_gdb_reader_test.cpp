// The QEMU + GDB reader on the real CRC-32 program (zlib is the oracle) and
// on small PowerPC probes that exit with a status or fault.
#include "qemu_gdb_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "catalogue.h"
#include "process_listing.h"
#include "temp_dir.h"

using namespace harness;

namespace {

const std::string crc32_ppc = std::string(SUITE_BIN_DIR) + "/crc32-ppc";

std::uint32_t zlib_crc_of_input() {
  std::ifstream in(std::string(SUITE_INPUTS_DIR) + "/speech.pcm", std::ios::binary);
  std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_GE(bytes.size(), 1368864u);
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), 1368864));
}

std::int64_t big_endian_value(const RunOutcome& outcome, const std::string& name, ScalarType type) {
  auto decoded = decode(scalar_global(name, type), outcome.globals.at(name), ByteOrder::big);
  EXPECT_TRUE(decoded.global) << decoded.error;
  return decoded.global ? decoded.global->scalar() : -1;
}

TEST(QemuGdbReader, ReadsZlibsCrcFromTheCrc32Program) {
  RunOutcome outcome = run_qemu_gdb(crc32_ppc, {"my_crc", "my_charcnt", "ARR_SIZE"});
  ASSERT_EQ(outcome.end, RunEnd::exited) << describe_end(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.runner, "qemu");
  EXPECT_EQ(big_endian_value(outcome, "my_crc", ScalarType::u32), zlib_crc_of_input());
  EXPECT_EQ(big_endian_value(outcome, "my_charcnt", ScalarType::i32), 1368864);
  EXPECT_EQ(big_endian_value(outcome, "ARR_SIZE", ScalarType::u32), 1368864);
}

TEST(QemuGdbReader, ParallelRunsDoNotDisturbEachOther) {
  // A private copy, so that other tests running the same program at the
  // same time are not taken for leftovers of this one.
  TempDir dir("qemu-parallel");
  const std::string program = (dir.path() / "crc32-ppc").string();
  std::filesystem::copy_file(crc32_ppc, program);
  std::vector<std::future<RunOutcome>> runs;
  for (int i = 0; i < 6; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return run_qemu_gdb(program, {"my_crc"}); }));
  const std::uint32_t expected = zlib_crc_of_input();
  for (auto& run : runs) {
    RunOutcome outcome = run.get();
    ASSERT_EQ(outcome.end, RunEnd::exited) << describe_end(outcome);
    EXPECT_EQ(big_endian_value(outcome, "my_crc", ScalarType::u32), expected);
  }
  EXPECT_TRUE(processes_left_mentioning(program).empty()) << "a QEMU or GDB was left running";
}

// Paths reach GDB's script as data: spaces, quotes, a backslash and a
// newline in the program's path change nothing.
TEST(QemuGdbReader, ReadsAProgramWhosePathHasQuotesAndSpaces) {
  TempDir dir("qemu-odd path");
  const std::string program = (dir.path() / "it's a \"crc\" \\ program\nx").string();
  std::filesystem::copy_file(crc32_ppc, program);
  RunOutcome outcome = run_qemu_gdb(program, {"my_crc"});
  ASSERT_EQ(outcome.end, RunEnd::exited) << describe_end(outcome);
  EXPECT_EQ(big_endian_value(outcome, "my_crc", ScalarType::u32), zlib_crc_of_input());
}

TEST(QemuGdbReader, ReadsTheExitStatusAndGlobalsOfAProbe) {
  RunOutcome outcome = run_qemu_gdb(std::string(HARNESS_PROBE_DIR) + "/ppc-probe-exit3", {"probe_u32", "probe_i16"});
  ASSERT_EQ(outcome.end, RunEnd::exited) << describe_end(outcome);
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(big_endian_value(outcome, "probe_u32", ScalarType::u32), 0xcafef00d);
  auto pair = decode(scalar_global("probe_i16", ScalarType::i16, 2), outcome.globals.at("probe_i16"), ByteOrder::big);
  ASSERT_TRUE(pair.global);
  EXPECT_EQ(pair.global->fields[0].values, (std::vector<std::int64_t>{-2, 300}));
}

TEST(QemuGdbReader, AFaultingProgramIsReportedAsACrash) {
  const std::string program = std::string(HARNESS_PROBE_DIR) + "/ppc-probe-segv";
  RunOutcome outcome = run_qemu_gdb(program, {"probe_u32"});
  EXPECT_EQ(outcome.end, RunEnd::crashed) << describe_end(outcome);
  EXPECT_EQ(outcome.signal, SIGSEGV);
  ASSERT_TRUE(outcome.globals.count("probe_u32"));
  EXPECT_EQ(big_endian_value(outcome, "probe_u32", ScalarType::u32), 0xcafef00d);
  EXPECT_TRUE(processes_left_mentioning(program).empty()) << "a QEMU or GDB was left running";
}

TEST(QemuGdbReader, ATimeoutLeavesNothingBehind) {
  const std::string program = std::string(HARNESS_PROBE_DIR) + "/ppc-probe-spin";
  RunOutcome outcome = run_qemu_gdb(program, {"probe_u32"}, std::chrono::milliseconds(1500));
  EXPECT_EQ(outcome.end, RunEnd::timeout) << describe_end(outcome);
  EXPECT_TRUE(processes_left_mentioning(program).empty()) << "a QEMU or GDB was left running";
}

TEST(QemuGdbReader, ReadsTheSievesTwoMegabyteArray) {
  RunOutcome outcome = run_qemu_gdb(std::string(SUITE_BIN_DIR) + "/sieve-ppc", {"results"});
  ASSERT_EQ(outcome.end, RunEnd::exited) << describe_end(outcome);
  auto decoded =
      decode(scalar_global("results", ScalarType::i32, 500000), outcome.globals.at("results"), ByteOrder::big);
  ASSERT_TRUE(decoded.global) << decoded.error;
  const auto& values = decoded.global->fields[0].values;
  EXPECT_EQ(values[0], 2);
  EXPECT_EQ(values[41537], 499979);
  EXPECT_EQ(values[41538], 0);
}

TEST(QemuGdbReader, AnUnknownSymbolCannotStart) {
  RunOutcome outcome = run_qemu_gdb(crc32_ppc, {"no_such_global"});
  EXPECT_EQ(outcome.end, RunEnd::not_started);
  EXPECT_EQ(outcome.message, "no symbol no_such_global in " + crc32_ppc);
}

}  // namespace
