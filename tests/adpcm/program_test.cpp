// The built ADPCM programs run to the end on their targets: the full program
// and the copies built with other ARR_SIZE values, each read back through the
// harness's readers and compared with what one reference call predicts.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue.h"
#include "command_output.h"
#include "kernels/adpcm.h"
#include "kernels/adpcm_expected.h"
#include "native_reader.h"
#include "ppcsim_reader.h"
#include "qemu_gdb_reader.h"
#include "speech_samples.h"

namespace {

const std::string build_dir = SUITE_BUILD_DIR;
const std::string ppcsim = build_dir + "/bin/ppcsim";

enum class Runner { native, qemu, ppcsim };

struct ProgramCase {
  std::string name;
  std::string path;
  Runner runner;
  unsigned arr_size;
};

std::ostream& operator<<(std::ostream& out, const ProgramCase& c) { return out << c.name; }

std::string program_path(const std::string& variant, const std::string& target) {
  if (variant.empty()) return build_dir + "/bin/adpcm-" + target;
  return build_dir + "/test-programs/adpcm-" + variant + "-" + target;
}

std::vector<ProgramCase> program_cases() {
  const std::pair<std::string, unsigned> sizes[] = {
      {"", 684433}, {"arrsize0", 0}, {"arrsize10240", 10240}, {"arrsize10241", 10241}, {"arrsize5001", 5001}};
  std::vector<ProgramCase> cases;
  for (const auto& [variant, arr_size] : sizes) {
    const std::string label = variant.empty() ? "Full" : variant;
    cases.push_back({label + "X86", program_path(variant, "x86-64"), Runner::native, arr_size});
    cases.push_back({label + "PpcQemu", program_path(variant, "ppc"), Runner::qemu, arr_size});
    cases.push_back({label + "PpcSim", program_path(variant, "ppc"), Runner::ppcsim, arr_size});
  }
  return cases;
}

harness::ByteOrder order_of(Runner runner) {
  return runner == Runner::native ? harness::ByteOrder::little : harness::ByteOrder::big;
}

harness::DecodedGlobals decode_all(const harness::RunOutcome& outcome, harness::ByteOrder order) {
  harness::DecodedGlobals decoded;
  for (const auto& layout : harness::adpcm_kernel().globals) {
    const auto bytes = outcome.globals.find(layout.name);
    if (bytes == outcome.globals.end()) {
      ADD_FAILURE() << layout.name << " was not read";
      continue;
    }
    auto result = harness::decode(layout, bytes->second, order);
    if (!result.global) {
      ADD_FAILURE() << result.error;
      continue;
    }
    decoded.emplace(layout.name, *result.global);
  }
  return decoded;
}

// The globals of a run against what coding arr_size samples in one call gives.
void expect_program_globals(const harness::DecodedGlobals& globals, unsigned arr_size) {
  const auto expected = harness::adpcm::expected_globals(speech_samples(), arr_size);
  ASSERT_EQ(globals.size(), 4u);
  EXPECT_EQ(globals.at("ARR_SIZE").scalar(), arr_size);
  const auto& pcm = globals.at("pcmdata").fields[0].values;
  const auto& codes = globals.at("adpcmdata").fields[0].values;
  EXPECT_EQ(std::vector<std::int64_t>(expected.pcmdata.begin(), expected.pcmdata.end()), pcm);
  EXPECT_EQ(std::vector<std::int64_t>(expected.adpcmdata.begin(), expected.adpcmdata.end()), codes);
  const auto& state = globals.at("coder_1_state");
  EXPECT_EQ(state.field("valprev")->values[0], expected.coder_state.predictor);
  EXPECT_EQ(state.field("index")->values[0], expected.coder_state.step_index);
}

class AdpcmProgram : public testing::TestWithParam<ProgramCase> {};

TEST_P(AdpcmProgram, LeavesTheReferenceResults) {
  const ProgramCase& c = GetParam();
  if (c.runner == Runner::ppcsim && !std::filesystem::exists(ppcsim)) GTEST_SKIP() << "no ppcsim in " << ppcsim;
  ASSERT_TRUE(std::filesystem::exists(c.path)) << c.path;
  const auto names = harness::adpcm_kernel().global_names();
  harness::RunOutcome outcome;
  switch (c.runner) {
    case Runner::native:
      outcome = harness::run_native(c.path, names);
      break;
    case Runner::qemu:
      outcome = harness::run_qemu_gdb(c.path, names);
      break;
    case Runner::ppcsim:
      outcome = harness::run_ppcsim(ppcsim, c.path, names);
      break;
  }
  ASSERT_TRUE(outcome.exited_with(0)) << harness::describe_end(outcome);
  expect_program_globals(decode_all(outcome, order_of(c.runner)), c.arr_size);
}

INSTANTIATE_TEST_SUITE_P(Targets, AdpcmProgram, testing::ValuesIn(program_cases()),
                         [](const testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

// ARR_SIZE is read from memory when the program runs, so the simulator can
// change it in the full program before the start.
TEST(AdpcmProgramArrSize, SetBeforeTheRunInTheSimulator) {
  if (!std::filesystem::exists(ppcsim)) GTEST_SKIP() << "no ppcsim in " << ppcsim;
  const auto names = harness::adpcm_kernel().global_names();
  for (unsigned arr_size : {0u, 1u, 5001u, 10240u, 10241u, 30721u}) {
    SCOPED_TRACE("ARR_SIZE " + std::to_string(arr_size));
    std::vector<std::string> argv{ppcsim, "--json", "--set", "ARR_SIZE=" + std::to_string(arr_size)};
    for (const auto& name : names) {
      argv.push_back("--dump");
      argv.push_back(name);
    }
    argv.push_back(program_path("", "ppc"));
    const auto run = testing_support::run_command(argv);
    const auto outcome = harness::parse_ppcsim_report(run.out, names);
    ASSERT_TRUE(outcome.exited_with(0)) << harness::describe_end(outcome);
    expect_program_globals(decode_all(outcome, harness::ByteOrder::big), arr_size);
  }
}

}  // namespace
