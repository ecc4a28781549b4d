#include "program_runs.h"

#include "ppcsim_reader.h"
#include "program_writer.h"
#include "qemu_gdb_reader.h"
#include "subprocess.h"

namespace sim_diff {
namespace {

ResultBytes from_outcome(const harness::RunOutcome& outcome, int exit_status) {
  ResultBytes r;
  r.end = harness::describe_end(outcome);
  r.reached_exit = outcome.end == harness::RunEnd::exited && outcome.message.empty() &&
                   (exit_status < 0 || outcome.status == exit_status);
  const auto it = outcome.globals.find(kResultSymbol);
  if (it != outcome.globals.end()) {
    r.ok = true;
    r.bytes = it->second;
  }
  return r;
}

}  // namespace

ResultBytes run_on_qemu(const std::string& program, std::chrono::milliseconds timeout) {
  // The reader stops the guest at _exit, which the program defines just
  // before its exit system call (so the status it sees is a leftover r3).
  return from_outcome(harness::run_qemu_gdb(program, {kResultSymbol}, timeout), -1);
}

ResultBytes run_on_ppcsim(const std::string& ppcsim, const std::string& program, std::uint64_t max_insns,
                          std::chrono::milliseconds timeout) {
  const ProcessResult run = run_process(
      {ppcsim, "--max-insns", std::to_string(max_insns), "--json", "--dump", kResultSymbol, program}, timeout);
  ResultBytes r;
  if (run.timed_out) {
    r.end = "ppcsim timed out";
    return r;
  }
  if (run.exit_status >= 128) {
    r.end = "ppcsim died with signal " + std::to_string(run.exit_status - 128);
    return r;
  }
  r = from_outcome(harness::parse_ppcsim_report(run.out, {kResultSymbol}), 0);
  if (!r.ok && !run.err.empty()) r.end += "; ppcsim said: " + run.err.substr(0, run.err.find('\n'));
  return r;
}

}  // namespace sim_diff
