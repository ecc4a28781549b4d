// Child processes with a time limit that never outlive us: each child runs
// in its own process group, is killed (with the whole group) on timeout or
// when its handle goes away, and dies with us if we are killed.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

namespace sim_diff {

struct ProcessResult {
  int exit_status = -1;  // exit code, or 128 + signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv to completion (or the timeout), capturing stdout and stderr.
// Throws std::runtime_error if it cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// A process running in the background, output sent to a file.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& output_file);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Non-blocking: true (and the status) once the process has ended.
  bool finished(int* status);
  // Kills the process group and reaps the process.
  void stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace sim_diff
