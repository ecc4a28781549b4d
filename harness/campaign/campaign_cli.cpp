/*
 * Runs the two campaign commands: one injects faults into a kernel's PowerPC deliverable, the
 * other joins shard files. Both go through guarded, which turns a thrown Failure into an error
 * report and an exit status, so the steps in between simply throw. An injection run checks its
 * options and paths, verifies the golden run on ppcsim, builds the engine, compares the engine's
 * own golden run with the verified one, and only then injects. Both commands end in write_outputs
 * with a CampaignFile. Progress and notes go to stderr, so that stdout carries the summary.
 */
#include "campaign_cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "campaign_summary.h"
#include "cli_support.hpp"
#include "html_report.h"
#include "injection_engine.h"
#include "kernels/registry.h"
#include "sha256.h"
#include "suite_run.h"

namespace campaign {

namespace {

constexpr const char* kProgram = "suite-runner";
constexpr std::uint64_t kDefaultSeed = 1;

// A refusal: one line on stderr (and under --json one object on stdout).
struct Failure {
  std::string message;
  // The default 2 covers bad options, unusable files and unforeseen exceptions. A failed golden
  // run or a runtime error from the engine passes 1 instead, so a calling script can tell the two
  // kinds apart.
  int status = 2;
};

int report_failure(const Failure& failure, bool json) {
  return suite_cli::report_error(kProgram, failure.message, json, failure.status);
}

// The digest becomes part of the campaign's identity, which merging compares, so shards made from
// different builds of a program do not join even when its path is the same.
std::string program_sha256(const std::string& path) {
  std::optional<std::string> digest = harness::file_sha256_hex(path);
  if (!digest) throw Failure{"cannot read the program: " + path};
  return *digest;
}

// Whole or nothing: the text goes to a temporary file beside `path`, which
// then takes its place.
void write_file(const std::string& path, const std::string& text) {
  // Being in the same directory as `path` keeps the later rename inside one file system, where it
  // replaces the target in one step.
  const std::string temporary = path + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Pushes the buffered text out so that a write error, such as a full disk, shows in the stream
    // state tested next. Without it a short text could still sit in the buffer and pass the test
    // unwritten.
    out.flush();
    if (!out) {
      // The overload taking an error code does not throw, so a failed removal cannot take the
      // place of the Failure below.
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw Failure{"cannot write " + path};
    }
  }
  std::error_code error;
  // The stream went out of scope with the block above and is closed, so the file is complete
  // before it gets its final name.
  std::filesystem::rename(temporary, path, error);
  if (error) throw Failure{"cannot write " + path + ": " + error.message()};
}

struct Outputs {
  // The inject command fills this in itself, so it writes the lines on every successful run; merge
  // writes them only when --out is given.
  std::string lines;  // JSON lines; empty: not written
  std::string csv;
  std::string html;
  bool json = false;
};

// What a campaign and a merge both end with, so that shards merged write
// what the whole campaign writes.
void write_outputs(const CampaignFile& file, const Outputs& outputs) {
  // Computed once and passed on, so the HTML report and the printed summary show the same figures.
  const std::vector<ModelSummary> summary = summarize(file);
  if (!outputs.lines.empty()) {
    // The text is built in memory first, so an exception while building it leaves an existing file
    // as it was.
    std::ostringstream text;
    write_campaign(text, file);
    write_file(outputs.lines, text.str());
  }
  if (!outputs.csv.empty()) {
    std::ostringstream text;
    write_csv(text, file);
    write_file(outputs.csv, text.str());
  }
  if (!outputs.html.empty()) write_file(outputs.html, html_report(file, summary));
  // The replace handler substitutes bytes that are not valid UTF-8, which a path may contain; the
  // default handler would throw on them after the files are already written.
  if (outputs.json)
    std::cout << summary_json(file, summary).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  else
    print_summary(std::cout, file, summary);
}

void add_output_options(CLI::App& app, Outputs& outputs) {
  app.add_option("--csv", outputs.csv, "write the injections as CSV to this file");
  app.add_option("--html", outputs.html, "write the self-contained HTML report to this file");
  app.add_flag("--json", outputs.json, "print the summary as one JSON object");
}

// A bar on stderr while it runs, when stderr is a terminal outside CI.
class ProgressBar {
 public:
  // Decided once, at construction. The CI variable hides the bar whatever its value, since only
  // its presence is tested.
  ProgressBar() : shown_(isatty(STDERR_FILENO) && !std::getenv("CI")) {}
  void operator()(std::uint64_t done, std::uint64_t total) {
    // A total of zero would divide by zero below.
    if (!shown_ || total == 0) return;
    constexpr int kWidth = 40;
    // The product is taken in 64 bits before the division: 250 of 1000 gives 40 * 250 / 1000 = 10
    // marks and 30 dots. `done` must not exceed `total`, or the count of dots would turn negative
    // and become a huge string length.
    const int filled = static_cast<int>(kWidth * done / total);
    std::fprintf(stderr, "\r[%s%s] %llu/%llu", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
    // Each call redraws the same line after a carriage return; the newline at the end keeps later
    // messages off the bar.
    if (done == total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }

 private:
  bool shown_;
};

std::string kernel_names() {
  std::string names;
  for (const auto* kernel : harness::kernel_registry()) names += (names.empty() ? "" : ", ") + kernel->name;
  return names;
}

// The golden run as `./suite run` checks it, on ppcsim; a failure stops the campaign.
harness::Row verified_golden(const harness::KernelEntry& kernel, const harness::Deliverable& deliverable,
                             const std::string& bin_dir, const std::string& inputs_dir) {
  harness::SuiteOptions options;
  options.bin_dir = bin_dir;
  options.inputs_dir = inputs_dir;
  options.ppc_runner = harness::PpcRunner::ppcsim;
  harness::Row row = harness::run_deliverable(kernel, deliverable, options);
  if (!row.verified()) {
    // A row can be unverified without a failed check to point at; the pointer is then null and the
    // row's verdict is reported instead.
    const harness::Check* failure = row.first_failure();
    throw Failure{"golden run of " + deliverable.name +
                      " fails verification: " + (failure ? failure->name + ": " + failure->detail : row.verdict()),
                  1};
  }
  return row;
}

// The engine's own golden run must be the one verified.
void check_same_golden(const harness::Row& verified, const GoldenResult& in_process,
                       const std::vector<std::string>& globals) {
  const std::string& name = verified.deliverable.name;
  // A golden run has to exit by itself, so one that ends in a fault is refused before statuses are
  // compared.
  if (!in_process.end.exited || !verified.outcome.exited_with(in_process.end.status))
    throw Failure{"the in-process golden run of " + name + " ends unlike ppcsim's", 1};
  // The verified run is looked up by name and the engine's by position, so `globals` must be the
  // same list, in the same order, that the engine was configured with.
  for (std::size_t i = 0; i < globals.size(); ++i)
    if (verified.outcome.globals.at(globals[i]) != in_process.globals[i])
      throw Failure{"the in-process golden run of " + name + " gives another " + globals[i] + " than ppcsim's", 1};
}

int inject(int argc, char** argv, bool& json) {
  CLI::App app{"Fault-injection campaign on a kernel's PowerPC deliverable.", std::string(kProgram) + " inject"};
  std::string kernel_name, bin_dir = "build/bin", inputs_dir = "inputs", models_text = "reg", shard_text = "1/1",
                           out_dir = ".";
  std::uint64_t faults = 1000, bits = 1, seed = kDefaultSeed, jobs = available_processors();
  bool full_runs = false;
  Outputs outputs;
  app.add_option("KERNEL", kernel_name, "the kernel: " + kernel_names())->required();
  app.add_option("--bin-dir", bin_dir, "directory holding the deliverables and ppcsim");
  app.add_option("--inputs-dir", inputs_dir, "directory holding the input files");
  app.add_option("--model", models_text, "fault models, comma-separated: reg, fpr, mem, insn (default reg)");
  suite_cli::add_whole_number(app, "--bits", bits, 1, 64, "bits flipped per injection (default 1)");
  suite_cli::add_whole_number(app, "--faults", faults, 1, std::uint64_t{1} << 40,
                              "number of injections (default 1000)");
  suite_cli::add_whole_number(app, "--seed", seed, 0, UINT64_MAX, "seed of the generator (default 1)");
  suite_cli::add_whole_number(app, "--jobs", jobs, 1, 4096, "worker processes (default: every processor)");
  app.add_option("--shard", shard_text, "run the I-th of N slices of the campaign: I/N (default 1/1)");
  app.add_option("--out-dir", out_dir, "directory for the JSON lines and the HTML report (default .)");
  app.add_flag("--full-runs", full_runs, "run every injection to its end, never stopping once back to golden");
  add_output_options(app, outputs);
  if (const auto status = suite_cli::parse_command_line(app, argc, argv, {.tool = kProgram})) return *status;
  // From here on a failure is reported by the parsed flag instead of guarded's early look at the
  // arguments.
  json = outputs.json;

  const harness::KernelEntry* kernel = harness::find_kernel(kernel_name);
  if (!kernel) throw Failure{"unknown kernel: " + kernel_name + " (known: " + kernel_names() + ")"};
  std::string bad;
  auto models = parse_model_list(models_text, bad);
  if (!models) throw Failure{"unknown or repeated fault model: " + bad + " (known: reg, fpr, mem, insn)"};
  // One --bits value serves every listed model, so the narrowest one sets the limit: with models
  // 64 and 32 bits wide, at most 32 bits could be flipped.
  unsigned narrowest = 64;
  for (FaultModel m : *models) narrowest = std::min(narrowest, model_width(m));
  if (bits < 1 || bits > narrowest)
    throw Failure{"--bits must be 1 to " + std::to_string(narrowest) + " for model " + models_text + ": " +
                  std::to_string(bits)};
  auto shard = parse_shard(shard_text);
  if (!shard) throw Failure{"bad shard (I/N with 1 <= I <= N): " + shard_text};
  // Keeps every shard non-empty. With 3 injections in 5 shards, shards 4 and 5 would have nothing
  // to run.
  if (shard->count > faults)
    throw Failure{"more shards than injections: " + shard_text + " of " + std::to_string(faults)};
  // The loop has no break, so if a kernel lists several PowerPC deliverables the last one is used.
  const harness::Deliverable* deliverable = nullptr;
  for (const auto& d : kernel->deliverables)
    if (d.target == harness::Target::ppc) deliverable = &d;
  if (!deliverable) throw Failure{"kernel " + kernel->name + " has no PowerPC deliverable"};
  const std::string program = (std::filesystem::path(bin_dir) / deliverable->name).string();
  const std::string ppcsim = (std::filesystem::path(bin_dir) / "ppcsim").string();
  // The paths are checked before any run starts, so a mistyped output directory does not cost a
  // finished campaign.
  if (!std::filesystem::exists(program)) throw Failure{"no such program: " + program};
  if (!std::filesystem::exists(ppcsim)) throw Failure{"no ppcsim in the bin directory: " + bin_dir};
  if (!std::filesystem::is_directory(inputs_dir)) throw Failure{"no such inputs directory: " + inputs_dir};
  if (!std::filesystem::is_directory(out_dir)) throw Failure{"no such output directory: " + out_dir};

  EngineConfig config;
  config.program = program;
  config.ppcsim = ppcsim;
  config.globals = kernel->global_names();
  config.models = *models;
  config.bits = static_cast<unsigned>(bits);
  config.seed = seed;
  config.faults = faults;
  config.shard = *shard;
  config.jobs = static_cast<unsigned>(jobs);
  config.stop_when_golden = !full_runs;
  config.progress = ProgressBar();

  CampaignFile file;
  // The values follow the member order of CampaignIdentity. The three zeros stand for the golden
  // instruction count, golden status and budget, which are filled in once the engine exists.
  file.identity = CampaignIdentity{
      kernel->name,  program, program_sha256(program), *models, config.bits, seed, config.faults, 0, 0, 0,
      config.globals};
  file.shard = *shard;
  std::cerr << kProgram << ": seed " << seed << ", " << faults << " injections of model " << models_text << " on "
            << program << '\n';
  const harness::Row verified = verified_golden(*kernel, *deliverable, bin_dir, inputs_dir);
  // Failure does not derive from std::runtime_error, so a mismatch thrown by check_same_golden
  // passes this handler and reaches guarded with its own message and status.
  try {
    InjectionEngine engine(config);
    check_same_golden(verified, engine.golden(), config.globals);
    file.identity.golden_instructions = engine.golden().instructions;
    file.identity.golden_status = engine.golden().end.status;
    file.identity.budget = engine.budget();
    // The clock starts after the engine is built, so the reported rate leaves out the verified
    // golden run and the engine's construction.
    const auto start = std::chrono::steady_clock::now();
    file.lines = engine.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%s: %zu injections in %.3f s (%.1f per second) with %u workers\n", kProgram,
                 file.lines.size(), seconds, static_cast<double>(file.lines.size()) / seconds, config.jobs);
  } catch (const std::runtime_error& error) {
    throw Failure{error.what(), 1};
  }

  // With models reg,mem, seed 7 and shard 2/4, the name is the kernel's followed by
  // -reg+mem-s7-2of4. The shard part keeps slices written to one directory from replacing each
  // other.
  std::string base = kernel->name + "-" + models_text + "-s" + std::to_string(seed);
  for (char& c : base)
    if (c == ',') c = '+';
  if (shard->count > 1) base += "-" + std::to_string(shard->index) + "of" + std::to_string(shard->count);
  outputs.lines = (std::filesystem::path(out_dir) / (base + ".jsonl")).string();
  if (outputs.html.empty()) outputs.html = (std::filesystem::path(out_dir) / (base + ".html")).string();
  write_outputs(file, outputs);
  std::cerr << kProgram << ": lines in " << outputs.lines << ", report in " << outputs.html << '\n';
  return 0;
}

int merge(int argc, char** argv, bool& json) {
  CLI::App app{"Joins the JSON-lines files of a campaign's shards into one campaign.",
               std::string(kProgram) + " merge"};
  std::vector<std::string> files;
  Outputs outputs;
  app.add_option("FILE", files, "the shards' JSON-lines files")->required();
  app.add_option("--out", outputs.lines, "write the merged JSON lines to this file");
  add_output_options(app, outputs);
  if (const auto status = suite_cli::parse_command_line(app, argc, argv, {.tool = kProgram})) return *status;
  json = outputs.json;
  std::string error;
  // Nothing is written unless the merge succeeds as a whole; otherwise `error` holds the reason.
  auto whole = merge_shards(files, error);
  if (!whole) throw Failure{error};
  write_outputs(*whole, outputs);
  return 0;
}

template <class Command>
int guarded(Command command, int argc, char** argv) {
  bool json = false;
  // The raw arguments are scanned before parsing, so a failure that comes before the command sets
  // `json` is still reported in the requested form. The command then overwrites the value through
  // its reference.
  json = suite_cli::json_requested(argc, argv);
  try {
    return command(argc, argv, json);
  } catch (const Failure& failure) {
    return report_failure(failure, json);
  } catch (const std::exception& e) {
    return report_failure(Failure{std::string("internal error: ") + e.what(), 2}, json);
  }
}

}  // namespace

int inject_command(int argc, char** argv) { return guarded(inject, argc, argv); }
int merge_command(int argc, char** argv) { return guarded(merge, argc, argv); }

}  // namespace campaign
