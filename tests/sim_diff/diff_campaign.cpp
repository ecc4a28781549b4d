#include "diff_campaign.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "mismatch_report.h"
#include "program_runs.h"
#include "program_writer.h"
#include "result_compare.h"
#include "sequence_file.h"
#include "signal_cleanup.h"
#include "temp_dir.h"

namespace sim_diff {
namespace {

struct BatchOutcome {
  std::uint64_t mismatching = 0;
  std::uint64_t undefined_differences = 0;
  bool failed = false;
  bool ppcsim_failed = false;
};

class Campaign {
 public:
  Campaign(const CampaignOptions& options, std::ostream& out) : options_(options), out_(out) {}

  CampaignSummary run() {
    const std::size_t per_batch = std::max<std::size_t>(1, options_.batch_size);
    const std::size_t total = options_.sequences.size() + options_.saved.size();
    const std::size_t batches = (total + per_batch - 1) / per_batch;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t b = next++; b < batches && !stop_requested(); b = next++) {
        const std::size_t first = b * per_batch;
        const std::size_t last = std::min(first + per_batch, total);
        const BatchOutcome r = run_batch(b, first, last);
        std::lock_guard lock(mutex_);
        summary_.sequences += last - first;
        summary_.mismatching += r.mismatching;
        summary_.undefined_differences += r.undefined_differences;
        summary_.failed_batches += r.failed ? 1 : 0;
        summary_.ppcsim_failures += r.ppcsim_failed ? 1 : 0;
      }
    };
    std::vector<std::thread> threads;
    const unsigned jobs = std::max(1u, std::min<unsigned>(options_.jobs, static_cast<unsigned>(batches)));
    for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    return summary_;
  }

 private:
  void say(const std::string& text) {
    std::lock_guard lock(mutex_);
    out_ << text << std::flush;
  }

  void save(const Sequence& seq) {
    if (options_.save_mismatches.empty()) return;
    std::lock_guard lock(mutex_);
    std::ofstream out(options_.save_mismatches, std::ios::app);
    write_sequence_text(out, seq);
    if (!out) out_ << "sim_diff: cannot append to " << options_.save_mismatches << "\n";
  }

  std::string rerun_command(const Sequence& seq, bool saved) const {
    if (saved) return "(a saved sequence: rerun its file with --sequences)";
    return options_.rerun_prefix + " --seed " + std::to_string(seq.seed) + " --first " + std::to_string(seq.index) +
           " --count 1" + (options_.ppcsim.empty() ? "" : " --ppcsim " + options_.ppcsim);
  }

  BatchOutcome run_batch(std::size_t number, std::size_t first, std::size_t last) {
    BatchOutcome result;
    std::vector<Sequence> batch;
    for (std::size_t i = first; i < last; ++i)
      batch.push_back(i < options_.sequences.size() ? generate_sequence(options_.sequences[i].seed,
                                                                        options_.sequences[i].index, options_.generator)
                                                    : options_.saved[i - options_.sequences.size()]);
    const std::string where = "batch " + std::to_string(number) + " (sequences seed " +
                              std::to_string(batch.front().seed) + " index " + std::to_string(batch.front().index) +
                              " and " + std::to_string(batch.size() - 1) + " more)";

    harness::TempDir temp("sim-diff");
    std::string dir;
    if (!options_.keep_dir.empty()) {
      dir = options_.keep_dir;
      std::filesystem::create_directories(dir);
    } else {
      dir = temp.path().string();
    }
    std::string program;
    try {
      program = build_program(options_.tools, write_program(batch), dir, "batch" + std::to_string(number));
    } catch (const std::exception& e) {
      say("sim_diff: cannot build " + where + ": " + e.what() + "\n");
      result.failed = true;
      return result;
    }

    if (stop_requested()) return result;
    const ResultBytes expected = run_on_qemu(program, options_.timeout);
    if (stop_requested()) return result;
    const std::size_t size = batch.size() * kRecordSize;
    if (!expected.ok || !expected.reached_exit || expected.bytes.size() != size) {
      say("sim_diff: the QEMU run of " + where + " failed: " + expected.end + "\n");
      result.failed = true;
      return result;
    }
    if (!options_.keep_dir.empty())
      std::ofstream(program + ".qemu.bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(expected.bytes.data()),
                 static_cast<std::streamsize>(expected.bytes.size()));
    if (options_.ppcsim.empty()) return result;

    const ResultBytes actual = run_on_ppcsim(options_.ppcsim, program, options_.max_insns, options_.timeout);
    if (stop_requested()) return result;
    if (!actual.ok || actual.bytes.size() != size) {
      say("sim_diff: the ppcsim run of " + where + " gave no result array: " + actual.end + "\n");
      result.ppcsim_failed = true;
      return result;
    }
    if (!actual.reached_exit) {
      say("sim_diff: ppcsim did not finish " + where + ": " + actual.end + "\n");
      result.ppcsim_failed = true;
    }
    for (const auto& m : compare_batch(batch, expected.bytes, actual.bytes, options_.compare_undefined)) {
      if (m.defined.empty()) {
        ++result.undefined_differences;
        continue;
      }
      ++result.mismatching;
      save(batch[m.position]);
      std::ostringstream text;
      bool print = false;
      {
        std::lock_guard lock(mutex_);
        print = reported_++ < options_.max_reports;
      }
      if (print) {
        const bool saved = first + m.position >= options_.sequences.size();
        print_mismatch(text, batch[m.position], m.position, m, rerun_command(batch[m.position], saved));
        say(text.str());
      } else {
        say("MISMATCH seed " + std::to_string(batch[m.position].seed) + " index " +
            std::to_string(batch[m.position].index) + " (" + m.defined.front().field + ")\n");
      }
    }
    return result;
  }

  const CampaignOptions& options_;
  std::ostream& out_;
  std::mutex mutex_;
  CampaignSummary summary_;
  std::size_t reported_ = 0;
};

}  // namespace

CampaignSummary run_campaign(const CampaignOptions& options, std::ostream& out) {
  Campaign campaign(options, out);
  return campaign.run();
}

std::vector<SequenceId> read_case_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the case file: " + path);
  std::vector<SequenceId> ids;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;  // blank or comment
    std::istringstream words(line);
    std::uint64_t seed, first, count;
    std::string rest;
    if (!(words >> seed >> first >> count) || (words >> rest) || count == 0 || count > 1'000'000)
      throw std::runtime_error("expected SEED FIRST COUNT: " + path + ":" + std::to_string(number));
    for (std::uint64_t i = 0; i < count; ++i) ids.push_back({seed, first + i});
  }
  return ids;
}

}  // namespace sim_diff
