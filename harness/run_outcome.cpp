#include "run_outcome.h"

#include <csignal>
#include <cstring>

namespace harness {

namespace {

std::string signal_name(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

}  // namespace

bool is_fault_signal(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP ||
         signal == SIGSYS;
}

RunOutcome not_started_outcome(std::string runner, std::string message) {
  RunOutcome outcome;
  outcome.runner = std::move(runner);
  outcome.end = RunEnd::not_started;
  outcome.message = std::move(message);
  return outcome;
}

std::string describe_end(const RunOutcome& outcome) {
  std::string suffix = outcome.message.empty() ? "" : " (" + outcome.message + ")";
  switch (outcome.end) {
    case RunEnd::exited:
      return "exited with status " + std::to_string(outcome.status);
    case RunEnd::killed:
      return "killed by " + signal_name(outcome.signal) + suffix;
    case RunEnd::crashed:
      return "crashed: " + signal_name(outcome.signal) + suffix;
    case RunEnd::guest_fault:
      return "guest fault: " + outcome.message;
    case RunEnd::timeout:
      return "timed out" + suffix;
    case RunEnd::not_started:
      return "could not start: " + outcome.message;
  }
  return "unknown end";
}

}  // namespace harness
