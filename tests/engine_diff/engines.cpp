#include "engines.hpp"

#include <memory>

#include "elf_image.hpp"
#include "random_program.hpp"
#include "test_machine.hpp"

namespace engine_diff {

const std::vector<Engine>& engines() {
  static const std::vector<Engine> all = {
      {"interpreter", [](ppcsim::Machine& m, std::uint64_t n) { return ppcsim::run(m, n, false, false); }},
      {"translator", [](ppcsim::Machine& m, std::uint64_t n) { return ppcsim::run(m, n, false, true); }},
      // Blocks interpreted at their first run, translated at the second:
      // programs cross between the engines at every block start.
      {"translator from a block's second run",
       [](ppcsim::Machine& m, std::uint64_t n) { return ppcsim::run(m, n, false, true, false, 2); }},
      // Every block checked against the interpreter as it runs: a mismatch
      // is a stop of its own (jit-mismatch), so it shows as a difference.
      {"translator under --jit-verify",
       [](ppcsim::Machine& m, std::uint64_t n) { return ppcsim::run(m, n, false, true, true); }, true},
  };
  return all;
}

Comparison compare_engines(const std::vector<std::uint8_t>& elf, bool verify) {
  const ppcsim::ElfImage image = ppcsim::parse_elf(elf);
  ppcsim::LoadOptions options;
  options.stack_size = kStackSize;
  const auto& all = engines();
  ppcsim::Machine reference(image, options);
  const ppcsim::RunResult expected = all[0].run(reference, kBudget);
  Comparison c{{}, reference.stop.kind, expected.instructions};
  for (std::size_t k = 1; k < all.size(); ++k) {
    if (all[k].verifying && !verify) continue;
    ppcsim::Machine other(image, options);
    const ppcsim::RunResult got = all[k].run(other, kBudget);
    const std::string diff = simtest::differences(reference, expected, other, got);
    if (!diff.empty()) c.report += all[k].name + " differs from " + all[0].name + " in:" + diff + "\n";
  }
  return c;
}

}  // namespace engine_diff
