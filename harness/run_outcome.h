// How one run of a program ended, and the raw bytes of the globals that were
// asked for, read as the program exited. Every reader (native, ppcsim, QEMU)
// produces one of these, so the runner treats all targets alike.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

enum class RunEnd {
  exited,       // ended through exit; `status` holds the exit status
  killed,       // ended by a signal sent to it (kill, raise); `signal` holds it
  crashed,      // ended by a fault of its own (SIGSEGV, SIGILL, ...); `signal` holds it
  guest_fault,  // the simulator stopped the guest; `message` says why
  timeout,      // did not finish in time and was killed
  not_started,  // could not be started; `message` says why
};

struct RunOutcome {
  RunEnd end = RunEnd::not_started;
  int status = 0;
  int signal = 0;
  std::string message;
  // The runner that produced this outcome: "native", "ppcsim" or "qemu".
  std::string runner;
  // Raw bytes of each requested global found, in memory order.
  std::map<std::string, std::vector<std::uint8_t>> globals;
  // Instructions the guest executed, when the runner counts them (ppcsim).
  std::optional<std::uint64_t> instructions;

  bool exited_with(int expected) const { return end == RunEnd::exited && status == expected; }
};

// "exited", "killed", ... for tables and JSON.
inline const char* run_end_name(RunEnd end) {
  switch (end) {
    case RunEnd::exited:
      return "exited";
    case RunEnd::killed:
      return "killed";
    case RunEnd::crashed:
      return "crashed";
    case RunEnd::guest_fault:
      return "fault";
    case RunEnd::timeout:
      return "timeout";
    case RunEnd::not_started:
      return "not started";
  }
  return "unknown";
}

// True for the signals a program raises by faulting (SIGSEGV, SIGILL, ...),
// which make a run `crashed` rather than `killed`.
bool is_fault_signal(int signal);

// An outcome for a run that never started, from `runner`, saying why.
RunOutcome not_started_outcome(std::string runner, std::string message);

// One line describing the end of a run, e.g. "exited with status 0",
// "crashed: SIGSEGV (fault at 0x0)".
std::string describe_end(const RunOutcome& outcome);

}  // namespace harness
