// sim_diff: differential test of ppcsim against QEMU user mode on random
// integer instruction sequences.
//
//   sim_diff --seed 1 --count 4000 --ppcsim build/bin/ppcsim
//   sim_diff --sequences regressions.seq --ppcsim build/bin/ppcsim
//   sim_diff --seed 9 --count 100000 --save-mismatches found.seq --ppcsim ...
//   sim_diff --seed 1 --first 17 --count 1 --show   (print one sequence)
//
// Exit status: 0 when every sequence agrees, 1 on a mismatch or a program
// ppcsim did not run to its end, 2 when a program could not be built or run
// on QEMU.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "diff_campaign.h"
#include "mismatch_report.h"
#include "program_writer.h"
#include "sequence_file.h"
#include "signal_cleanup.h"

namespace {

int fail(const std::string& message) {
  std::cerr << "sim_diff: " << message << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Differential test of ppcsim against QEMU user mode on random integer instruction sequences"};
  std::uint64_t seed = 1, first = 0, count = 1000;
  std::string cases, emit;
  bool show = false;
  sim_diff::CampaignOptions options;
  app.add_option("--seed", seed, "seed of the random sequences");
  app.add_option("--first", first, "index of the first sequence");
  app.add_option("--count", count, "number of sequences")->check(CLI::Range(1ULL, 100'000'000ULL));
  app.add_option("--cases", cases, "file of 'SEED FIRST COUNT' lines to run instead")->check(CLI::ExistingFile);
  std::vector<std::string> saved_files;
  app.add_option("--sequences", saved_files, "files of saved sequences to run (instead of generated ones)")
      ->check(CLI::ExistingFile);
  app.add_option("--save-mismatches", options.save_mismatches, "append mismatching sequences to this file");
  app.add_option("--batch", options.batch_size, "sequences per program")->check(CLI::Range(1, 20000));
  app.add_option("--min-length", options.generator.min_units, "fewest instructions per sequence")
      ->check(CLI::Range(1, 200));
  app.add_option("--max-length", options.generator.max_units, "most instructions per sequence")
      ->check(CLI::Range(1, 200));
  app.add_option("--ppcsim", options.ppcsim, "the simulator under test; without it only QEMU runs");
  app.add_option("--jobs", options.jobs, "programs run at the same time")->check(CLI::Range(1, 256));
  app.add_option("--max-reports", options.max_reports, "mismatching sequences printed in full");
  app.add_option("--keep", options.keep_dir, "keep the programs and QEMU's dumps in this directory");
  app.add_option("--max-insns", options.max_insns, "instruction limit given to ppcsim");
  app.add_flag("--float", options.generator.floating_point,
               "floating-point sequences (QEMU then emulates a 7457, whose FPU has fsqrt)");
  app.add_flag("--compare-undefined", options.compare_undefined,
               "also fail on results the architecture leaves undefined");
  app.add_option("--emit", emit, "write the assembly of the sequences to this file and stop");
  app.add_flag("--show", show, "print the sequences' starting states and code and stop");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (options.generator.min_units > options.generator.max_units)
    return fail("--min-length is above --max-length: " + std::to_string(options.generator.min_units));
  if (!options.ppcsim.empty() && !std::filesystem::is_regular_file(options.ppcsim))
    return fail("no such simulator: " + options.ppcsim);

  try {
    for (const auto& file : saved_files)
      for (auto& seq : sim_diff::read_sequence_file(file)) options.saved.push_back(std::move(seq));
    if (!cases.empty())
      options.sequences = sim_diff::read_case_file(cases);
    else if (saved_files.empty())
      for (std::uint64_t i = 0; i < count; ++i) options.sequences.push_back({seed, first + i});
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  if (show || !emit.empty()) {
    std::vector<sim_diff::Sequence> batch;
    for (const auto& id : options.sequences)
      batch.push_back(sim_diff::generate_sequence(id.seed, id.index, options.generator));
    batch.insert(batch.end(), options.saved.begin(), options.saved.end());
    if (show)
      for (std::size_t i = 0; i < batch.size(); ++i) {
        std::cout << "sequence seed " << batch[i].seed << " index " << batch[i].index << "\n";
        sim_diff::print_sequence(std::cout, batch[i], i);
      }
    if (!emit.empty()) {
      std::ofstream out(emit);
      out << sim_diff::write_program(batch);
      if (!out) return fail("cannot write: " + emit);
    }
    return 0;
  }

  sim_diff::kill_children_on_signals();
  // QEMU's default PowerPC CPU lacks the optional fsqrt/fsqrts; its user
  // mode takes the CPU model from this variable.
  if (options.generator.floating_point) setenv("QEMU_CPU", "7457", 1);
  options.rerun_prefix = argv[0];
  if (options.generator.floating_point) options.rerun_prefix += " --float";
  if (options.generator.min_units != 6 || options.generator.max_units != 20)
    options.rerun_prefix += " --min-length " + std::to_string(options.generator.min_units) + " --max-length " +
                            std::to_string(options.generator.max_units);
  const sim_diff::CampaignSummary s = sim_diff::run_campaign(options, std::cout);
  if (sim_diff::stop_requested()) {
    std::cerr << "sim_diff: stopped by signal " << sim_diff::stop_signal() << "\n";
    return 128 + sim_diff::stop_signal();
  }
  std::cout << "sim_diff: " << s.sequences << " sequences"
            << (options.ppcsim.empty() ? " run on QEMU only" : " compared") << ", " << s.mismatching << " mismatching, "
            << s.undefined_differences << " differing only in undefined results, " << s.ppcsim_failures
            << " programs ppcsim did not finish, " << s.failed_batches << " programs not built or not run on QEMU\n";
  if (s.failed_batches) return 2;
  return s.mismatching || s.ppcsim_failures ? 1 : 0;
}
