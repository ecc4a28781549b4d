// Every result global that ppcsim reads from a PowerPC deliverable equals
// what GDB reads from QEMU user mode running the same program, and both end
// the same way.
#include <gtest/gtest.h>

#include <filesystem>

#include "kernels/registry.h"
#include "ppcsim_reader.h"
#include "qemu_gdb_reader.h"

using namespace harness;

namespace {

const std::filesystem::path bin_dir = SUITE_BIN_DIR;

std::string first_differing_byte(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
  return "";
}

TEST(PpcsimMatchesQemu, OnEveryPowerPcDeliverable) {
  if (!std::filesystem::exists(bin_dir / "ppcsim")) GTEST_SKIP() << "no ppcsim in " << bin_dir;
  int compared = 0;
  for (const KernelEntry* kernel : kernel_registry()) {
    for (const auto& deliverable : kernel->deliverables) {
      const auto program = bin_dir / deliverable.name;
      if (deliverable.target != Target::ppc || !std::filesystem::exists(program)) continue;
      SCOPED_TRACE(deliverable.name);
      const auto globals = kernel->global_names();
      RunOutcome sim = run_ppcsim((bin_dir / "ppcsim").string(), program.string(), globals);
      RunOutcome qemu = run_qemu_gdb(program.string(), globals);
      ASSERT_EQ(qemu.end, RunEnd::exited) << describe_end(qemu);
      EXPECT_EQ(sim.end, RunEnd::exited) << describe_end(sim);
      EXPECT_EQ(sim.status, qemu.status);
      for (const auto& name : globals) {
        ASSERT_TRUE(sim.globals.count(name)) << name << ": " << describe_end(sim);
        ASSERT_TRUE(qemu.globals.count(name)) << name;
        EXPECT_EQ(first_differing_byte(sim.globals.at(name), qemu.globals.at(name)), "") << name;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 0) << "no PowerPC deliverable in " << bin_dir;
}

}  // namespace
