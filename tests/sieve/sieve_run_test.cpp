// Runs of both sieve deliverables, read through the harness: natively on
// x86-64, under QEMU and on ppcsim for PowerPC. Each run passes every check of
// the sieve's harness entry, lists neither 0 nor 1, and all runs agree value
// by value. ppcsim with too small a stack stops on a stack overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "command_output.h"
#include "kernel_entry.h"
#include "kernels/sieve.h"
#include "native_reader.h"
#include "ppcsim_reader.h"
#include "qemu_gdb_reader.h"

namespace {

namespace fs = std::filesystem;
using harness::ByteOrder;
using harness::DecodedGlobals;
using harness::RunOutcome;

const std::string bin_dir = SUITE_BIN_DIR;
const std::string x86_program = bin_dir + "/sieve-x86-64";
const std::string ppc_program = bin_dir + "/sieve-ppc";
const std::string ppcsim = bin_dir + "/ppcsim";

// Decodes every global of the sieve's catalogue from the run; fails the test
// when one is missing or has the wrong size.
DecodedGlobals decode_all(const RunOutcome& outcome, ByteOrder order) {
  DecodedGlobals globals;
  for (const auto& layout : harness::sieve_kernel().globals) {
    const auto bytes = outcome.globals.find(layout.name);
    if (bytes == outcome.globals.end()) {
      ADD_FAILURE() << layout.name << " was not read";
      continue;
    }
    auto decoded = harness::decode(layout, bytes->second, order);
    if (!decoded.global) {
      ADD_FAILURE() << layout.name << ": " << decoded.error;
      continue;
    }
    globals.emplace(layout.name, *decoded.global);
  }
  return globals;
}

// Every check of the harness entry passes, and the listed primes hold no 0 or 1.
void expect_verified(const RunOutcome& outcome, ByteOrder order, DecodedGlobals& globals) {
  ASSERT_TRUE(outcome.exited_with(0)) << harness::describe_end(outcome) << " " << outcome.message;
  globals = decode_all(outcome, order);
  ASSERT_EQ(globals.size(), 2u);
  const fs::path inputs_dir = SUITE_INPUTS_DIR;
  for (const auto& check : harness::sieve_kernel().verify({globals, outcome, inputs_dir}))
    EXPECT_TRUE(check.passed) << check.name << ": " << check.detail;

  const auto& results = globals.at("results").fields.front().values;
  const auto listed_end = std::find(results.begin(), results.end(), 0);
  EXPECT_EQ(listed_end - results.begin(), 41538);
  EXPECT_TRUE(std::none_of(results.begin(), listed_end, [](std::int64_t v) { return v == 0 || v == 1; }));
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 0);
}

void expect_same(const DecodedGlobals& a, const DecodedGlobals& b) {
  for (const auto& [name, global] : a) {
    ASSERT_TRUE(b.count(name)) << name;
    const auto difference = harness::first_difference(global, b.at(name));
    EXPECT_FALSE(difference.has_value()) << *difference;
  }
}

class SieveRun : public ::testing::Test {
 protected:
  static std::vector<std::string> names() { return harness::sieve_kernel().global_names(); }
};

TEST_F(SieveRun, BothTargetsListThePrimesAndAgree) {
  DecodedGlobals native, qemu;
  expect_verified(harness::run_native(x86_program, names()), ByteOrder::little, native);
  expect_verified(harness::run_qemu_gdb(ppc_program, names()), ByteOrder::big, qemu);
  expect_same(native, qemu);
}

TEST_F(SieveRun, PpcsimListsThePrimesLikeTheNativeRun) {
  if (!fs::exists(ppcsim)) GTEST_SKIP() << "no simulator at " << ppcsim;
  DecodedGlobals native, simulated;
  expect_verified(harness::run_native(x86_program, names()), ByteOrder::little, native);
  expect_verified(harness::run_ppcsim(ppcsim, ppc_program, names()), ByteOrder::big, simulated);
  expect_same(native, simulated);
}

// ppcsim's --stack-size counts the 64 bytes it leaves above the initial stack
// pointer; the program needs 2000096 bytes below it (the flag array and the
// frames of _start, main and sieve).
constexpr std::uint64_t stack_the_program_needs = 2000096 + 64;

TEST_F(SieveRun, PpcsimStopsOnStackOverflowWhenTheStackIsTooSmall) {
  if (!fs::exists(ppcsim)) GTEST_SKIP() << "no simulator at " << ppcsim;
  // ppcsim maps the stack in whole 4 KiB pages, so a size within a page of
  // the need may still hold it; these are a page and more short.
  for (const std::uint64_t stack_size :
       {std::uint64_t{4096}, std::uint64_t{1000000}, stack_the_program_needs - 4096 - 1}) {
    SCOPED_TRACE(stack_size);
    // m is dumped to show the program never got as far as writing it.
    const auto run = testing_support::run_command(
        {ppcsim, "--json", "--stack-size", std::to_string(stack_size), "--dump", "m", ppc_program});
    const RunOutcome outcome = harness::parse_ppcsim_report(run.out, {"m"});
    ASSERT_EQ(outcome.end, harness::RunEnd::guest_fault) << run.out;
    EXPECT_NE(outcome.message.find("stack overflow"), std::string::npos) << outcome.message;
    EXPECT_NE(run.status, 0);
    const std::vector<std::uint8_t> untouched{0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(outcome.globals.at("m"), untouched);
  }
}

TEST_F(SieveRun, PpcsimRunsWithJustTheStackTheProgramNeeds) {
  if (!fs::exists(ppcsim)) GTEST_SKIP() << "no simulator at " << ppcsim;
  std::vector<std::string> argv{ppcsim, "--json", "--stack-size", std::to_string(stack_the_program_needs)};
  for (const auto& name : names()) {
    argv.push_back("--dump");
    argv.push_back(name);
  }
  argv.push_back(ppc_program);
  const auto run = testing_support::run_command(argv);
  DecodedGlobals simulated;
  expect_verified(harness::parse_ppcsim_report(run.out, names()), ByteOrder::big, simulated);
}

}  // namespace
