// The floating-point programs leave the same bytes in every result global
// on ppcsim (translated and interpreted) as on QEMU user mode read through
// GDB, at -O0 and -O2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ppcsim_reader.h"
#include "qemu_gdb_reader.h"

namespace {

struct Program {
  std::string name;
  std::vector<std::string> globals;
};

// Names have to match the programs' executables and global symbols; a global left out here is not
// compared.
const Program kPrograms[] = {
    {"integrate", {"pi_simpson", "pi_simpson_float", "exp_trapezoid"}},
    {"fft", {"fft_re", "fft_im", "fft_float_re", "fft_float_im", "roundtrip_error"}},
    {"matmul", {"product", "product_fma", "product_float", "residual"}},
    {"convert",
     {"to_int", "to_unsigned", "to_long_long", "to_float", "float_back", "from_int", "from_unsigned", "from_long_long",
      "int_to_float", "special_to_int"}},
    {"print", {"printed", "printed_length"}},
};

struct Case {
  Program program;
  std::string opt;
};

// Pairs every program with both optimisation levels: five programs give ten cases.
std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Program& p : kPrograms)
    for (const char* opt : {"O0", "O2"}) out.push_back({p, opt});
  return out;
}

class FpProgram : public ::testing::TestWithParam<Case> {};

TEST_P(FpProgram, LeavesTheSameResultsAsQemu) {
  const Case& c = GetParam();
  // For example fp-fft-O2 in the FP_PROGRAMS directory.
  const std::string path = std::string(FP_PROGRAMS) + "/fp-" + c.program.name + "-" + c.opt;
  const auto& globals = c.program.globals;
  // One QEMU run serves as the reference for both engines, so if it does not exit with status 0
  // the case ends before ppcsim starts.
  const harness::RunOutcome qemu = harness::run_qemu_gdb(path, globals);
  ASSERT_EQ(qemu.end, harness::RunEnd::exited) << harness::describe_end(qemu);
  ASSERT_EQ(qemu.status, 0);
  for (const char* engine : {"translated", "interpreted"}) {
    SCOPED_TRACE(engine);
    // Translation is the default, so only the interpreted run needs an option.
    const std::vector<std::string> options =
        std::string(engine) == "interpreted" ? std::vector<std::string>{"--no-jit"} : std::vector<std::string>{};
    const harness::RunOutcome sim = harness::run_ppcsim(PPCSIM_PATH, path, globals, std::chrono::minutes(2), options);
    ASSERT_EQ(sim.end, harness::RunEnd::exited) << harness::describe_end(sim);
    EXPECT_EQ(sim.status, 0);
    for (const auto& name : globals) {
      // Presence is checked first, because at() throws on a missing name.
      ASSERT_TRUE(sim.globals.count(name) && qemu.globals.count(name)) << name;
      EXPECT_EQ(sim.globals.at(name), qemu.globals.at(name)) << name;
    }
  }
}

// The name generator yields suffixes such as fft_O2; googletest accepts only letters, digits and
// underscores there, so a program name with a hyphen would not work.
INSTANTIATE_TEST_SUITE_P(Fp, FpProgram, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.program.name + "_" + info.param.opt; });

}  // namespace
