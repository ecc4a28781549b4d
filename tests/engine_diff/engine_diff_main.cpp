// engine_diff: random programs on ppcsim's interpreter, translator and
// translator under --jit-verify, every final state compared; or saved
// programs replayed.
//
//   engine_diff [--seed S] [--first I] [--count N] [--jobs J] [--save-dir DIR] [--no-verify]
//   engine_diff --replay FILE... [--no-verify]
//
// SIGINT or SIGTERM ends a run after the programs under way; the summary
// then counts the programs done and says it was stopped.
//
// Exit status: 0 all agree, 1 a disagreement, 2 bad arguments or a program
// that cannot be loaded, 3 stopped by a signal before the end (and all
// agreed so far).
#include <fcntl.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <ext/stdio_filebuf.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "cli_support.hpp"
#include "elf_image.hpp"
#include "engines.hpp"
#include "random_program.hpp"

namespace {

// Set by SIGINT/SIGTERM: the workers take no new program.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
extern "C" void request_stop(int) { stop_requested.store(true); }

struct Tally {
  std::mutex lock;
  std::uint64_t done = 0;
  std::uint64_t disagreements = 0;
  std::uint64_t load_errors = 0;
  std::map<std::string_view, std::uint64_t> stops;  // how the reference runs ended
  std::uint64_t instructions = 0;
};

// The guests' system calls read standard input and write standard output
// and error: while this lives they get /dev/null (no read waits on a
// terminal, no guest bytes amid the report), and std::cout and std::cerr
// keep the real ones.
class GuestsSeeNothing {
 public:
  GuestsSeeNothing() : out_(dup(STDOUT_FILENO), std::ios::out), err_(dup(STDERR_FILENO), std::ios::out) {
    old_out_ = std::cout.rdbuf(&out_);
    old_err_ = std::cerr.rdbuf(&err_);
    const int null = open("/dev/null", O_RDWR);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
    close(null);
  }
  ~GuestsSeeNothing() {
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
  }
  GuestsSeeNothing(const GuestsSeeNothing&) = delete;
  GuestsSeeNothing& operator=(const GuestsSeeNothing&) = delete;

 private:
  __gnu_cxx::stdio_filebuf<char> out_, err_;
  std::streambuf* old_out_ = nullptr;
  std::streambuf* old_err_ = nullptr;
};

bool save(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void campaign_worker(std::uint64_t seed, std::atomic<std::uint64_t>& next, std::uint64_t end,
                     const std::string& save_dir, bool verify, Tally& tally) {
  for (std::uint64_t index; !stop_requested.load() && (index = next.fetch_add(1)) < end;) {
    const engine_diff::Program p = engine_diff::program_for(seed, index);
    engine_diff::Comparison c;
    std::string error;
    try {
      c = engine_diff::compare_engines(p.elf, verify);
    } catch (const ppcsim::LoadError& e) {
      error = e.what();
    }
    std::lock_guard<std::mutex> hold(tally.lock);
    ++tally.done;
    ++tally.stops[error.empty() ? ppcsim::stop_name(c.stop) : "unloadable"];
    tally.instructions += c.instructions;
    if (c.report.empty() && error.empty()) continue;
    const std::string which = "seed " + std::to_string(seed) + " index " + std::to_string(index);
    if (!error.empty()) {
      ++tally.load_errors;
      std::cout << "engine_diff: " << which << " (" << p.layout << ") cannot be loaded: " << error << '\n';
      continue;
    }
    ++tally.disagreements;
    std::cout << "DISAGREE " << which << " (" << p.layout << "):\n" << c.report;
    if (!save_dir.empty()) {
      const auto path =
          std::filesystem::path(save_dir) / ("seed" + std::to_string(seed) + "-" + std::to_string(index) + ".elf");
      if (save(path, p.elf))
        std::cout << "  saved as " << path.string() << '\n';
      else
        std::cout << "  could not be saved as " << path.string() << '\n';
    }
    std::cout.flush();
  }
}

int replay(const std::vector<std::string>& files, bool verify) {
  int status = 0;
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::cerr << "engine_diff: cannot read: " << f << '\n';
      return 2;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
      const std::string report = engine_diff::compare_engines(bytes, verify).report;
      if (!report.empty()) {
        std::cout << "DISAGREE " << f << ":\n" << report;
        status = 1;
      }
    } catch (const ppcsim::LoadError& e) {
      std::cerr << "engine_diff: " << e.what() << ": " << f << '\n';
      return 2;
    }
  }
  std::cout << "engine_diff: " << files.size() << " saved programs, " << (status ? "some disagree" : "all agree")
            << '\n';
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Random programs on ppcsim's interpreter and translator, final states compared", "engine_diff"};
  std::uint64_t seed = 1, first = 0, count = 1000;
  unsigned jobs = 1;
  bool no_verify = false;
  std::string save_dir;
  std::vector<std::string> replay_files;
  app.add_option("--seed", seed, "campaign seed");
  app.add_option("--first", first, "index of the first program");
  app.add_option("--count", count, "number of programs")->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40));
  app.add_option("--jobs", jobs, "threads")->check(CLI::Range(1u, 256u));
  app.add_option("--save-dir", save_dir, "write each disagreeing program here as an ELF file")
      ->check(CLI::ExistingDirectory);
  app.add_option("--replay", replay_files, "run these saved programs instead")->check(CLI::ExistingFile);
  app.add_flag("--no-verify", no_verify, "leave out the translator under --jit-verify (about 1.5 times as quick)");
  if (const auto status = suite_cli::parse_command_line(app, argc, argv, {.tool = "engine_diff"})) return *status;
  const GuestsSeeNothing quiet;
  if (!replay_files.empty()) return replay(replay_files, !no_verify);
  if (first > UINT64_MAX - count) {
    std::cerr << "engine_diff: --first plus --count is too large: " << first << '\n';
    return 2;
  }

  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> next{first};
  Tally tally;
  std::vector<std::thread> workers;
  for (unsigned k = 0; k < jobs; ++k)
    workers.emplace_back(campaign_worker, seed, std::ref(next), first + count, std::cref(save_dir), !no_verify,
                         std::ref(tally));
  for (std::thread& t : workers) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool stopped = tally.done < count;
  std::cout << "engine_diff: seed " << seed << ", " << tally.done << " programs (from index " << first << "), "
            << tally.disagreements << " disagreements, " << tally.load_errors << " unloadable, " << seconds
            << " s with " << jobs << " threads" << (no_verify ? ", without --jit-verify" : "")
            << (stopped ? "; stopped by a signal before the end" : "") << '\n';
  std::cout << "  " << tally.instructions << " instructions on the interpreter; the runs ended in:";
  for (const auto& [stop, n] : tally.stops) std::cout << ' ' << stop << ' ' << n;
  std::cout << '\n';
  if (tally.load_errors) return 2;
  if (tally.disagreements) return 1;
  return stopped ? 3 : 0;
}
