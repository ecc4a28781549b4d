// A helper program (QEMU, GDB, ppcsim) started in a process group of its
// own, so that it and anything it starts can be killed together. Whatever
// happens, the destructor leaves no process behind.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace harness {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts argv[0] (searched in PATH) with stdin from /dev/null and stdout
  // and stderr into the given files (empty: /dev/null). On failure returns
  // nothing and sets `error` to one line.
  static std::optional<ChildProcess> start(const std::vector<std::string>& argv, const std::string& stdout_path,
                                           const std::string& stderr_path, std::string& error);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  // Waits for the process to end; returns its wait status, or nothing when
  // the deadline passes first (it is then still running).
  std::optional<int> wait_until(Clock::time_point deadline);
  // True while the process has not ended.
  bool running();
  // Kills the whole group and reaps the process.
  void kill_all();

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void reap();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Runs argv to its end (killed after `timeout`) and returns what it wrote on
// stdout, or nothing when it could not start, did not finish or exited
// non-zero.
std::optional<std::string> output_of(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace harness
