#include "native_reader.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include "pidfd.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "elf_symbols.h"

namespace harness {

namespace {

RunOutcome not_started(std::string message) { return not_started_outcome("native", std::move(message)); }

// Kills the child after the deadline unless told it has finished. It signals
// through a pidfd, so a reaped (and possibly reused) pid is never hit.
class Watchdog {
 public:
  Watchdog(int pidfd, std::chrono::milliseconds timeout)
      : pidfd_(pidfd), thread_([this, timeout] { watch(timeout); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void watch(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, timeout, [this] { return finished_; })) return;
    fired_ = true;
    signal_pidfd(pidfd_, SIGKILL);
  }
  int pidfd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Owns the traced child until it is reaped: on any early return it is killed
// (SIGKILL works on a stopped tracee) and reaped.
struct TracedChild {
  pid_t pid = -1;
  int pidfd = -1;
  bool reaped = false;
  ~TracedChild() {
    // A killed tracee may still stop once more, at its exit event: let
    // it go on until it is gone.
    while (pid > 0 && !reaped) {
      kill(pid, SIGKILL);
      int status;
      if (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (WIFSTOPPED(status))
        ptrace(PTRACE_CONT, pid, nullptr, 0);
      else
        reaped = true;
    }
    if (pidfd >= 0) close(pidfd);
  }
};

// The run-time entry point from the auxiliary vector; with the file's own
// entry it gives the load offset of a position-independent executable.
bool read_auxv_entry(pid_t pid, std::uint64_t& entry) {
  std::ifstream auxv("/proc/" + std::to_string(pid) + "/auxv", std::ios::binary);
  std::uint64_t pair[2];
  while (auxv.read(reinterpret_cast<char*>(pair), sizeof pair)) {
    if (pair[0] == AT_ENTRY) {
      entry = pair[1];
      return true;
    }
    if (pair[0] == AT_NULL) break;
  }
  return false;
}

bool read_memory(pid_t pid, std::uint64_t address, std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    iovec local{bytes.data() + done, bytes.size() - done};
    iovec remote{reinterpret_cast<void*>(address + done), bytes.size() - done};
    ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done == bytes.size()) return true;
  // Fall back on /proc/PID/mem, which the tracer may always read.
  int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (done < bytes.size()) {
    ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(address + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return done == bytes.size();
}

}  // namespace

RunOutcome run_native(const std::string& program, const std::vector<std::string>& globals,
                      std::chrono::milliseconds timeout) {
  ElfSymbols elf = find_symbols(program, globals);
  if (!elf.ok) return not_started(elf.error);
  if (!elf.missing.empty()) return not_started("no symbol " + elf.missing.front() + " in " + program);

  // Reports a failed exec back to us; closed by a successful one.
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) < 0) return not_started(std::string("pipe: ") + std::strerror(errno));
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  TracedChild child;
  child.pid = fork();
  if (child.pid < 0) {
    close(exec_pipe[0]);
    close(exec_pipe[1]);
    return not_started(std::string("fork: ") + std::strerror(errno));
  }
  if (child.pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
    }
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(program.c_str(), argv);
    int error = errno;
    (void)!write(exec_pipe[1], &error, sizeof error);
    _exit(127);
  }
  close(exec_pipe[1]);
  int exec_error = 0;
  ssize_t got;
  while ((got = read(exec_pipe[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close(exec_pipe[0]);

  int status = 0;
  if (waitpid(child.pid, &status, 0) < 0) return not_started(std::string("waitpid: ") + std::strerror(errno));
  if (got > 0 || !WIFSTOPPED(status)) {
    child.reaped = !WIFSTOPPED(status);
    return not_started("cannot execute: " + std::string(std::strerror(got > 0 ? exec_error : ENOEXEC)) + ": " +
                       program);
  }

  // Stopped right after exec. Ask for the exit stop, and for the kernel to
  // kill the child should we die first.
  if (ptrace(PTRACE_SETOPTIONS, child.pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) < 0)
    return not_started(std::string("ptrace: ") + std::strerror(errno));
  std::uint64_t load_offset = 0;
  if (elf.position_independent) {
    std::uint64_t entry = 0;
    if (!read_auxv_entry(child.pid, entry)) return not_started("cannot read the auxiliary vector of " + program);
    load_offset = entry - elf.entry;
  }

  child.pidfd = open_pidfd(child.pid);
  if (child.pidfd < 0) return not_started(std::string("pidfd_open: ") + std::strerror(errno));

  RunOutcome outcome;
  outcome.runner = "native";
  int last_signal = 0;
  siginfo_t last_info{};
  std::string read_error;
  {
    Watchdog watchdog(child.pidfd, timeout);
    int resume_signal = 0;
    for (;;) {
      if (ptrace(PTRACE_CONT, child.pid, nullptr, resume_signal) < 0 && errno != ESRCH)
        return not_started(std::string("ptrace: ") + std::strerror(errno));
      resume_signal = 0;
      while (waitpid(child.pid, &status, 0) < 0) {
        if (errno != EINTR) return not_started(std::string("waitpid: ") + std::strerror(errno));
      }
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        child.reaped = true;
        break;
      }
      if (!WIFSTOPPED(status)) continue;
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        // The address space is still there: read the globals now.
        for (const auto& name : globals) {
          const SymbolInfo& symbol = elf.symbols.at(name);
          std::vector<std::uint8_t> bytes(symbol.size);
          if (read_memory(child.pid, symbol.address + load_offset, bytes))
            outcome.globals[name] = std::move(bytes);
          else if (read_error.empty())
            read_error = "cannot read " + name;
        }
        continue;
      }
      siginfo_t info{};
      if (ptrace(PTRACE_GETSIGINFO, child.pid, nullptr, &info) < 0) continue;  // group stop: resume
      last_signal = WSTOPSIG(status);
      last_info = info;
      resume_signal = last_signal;  // deliver it as the program would have seen it
    }
    if (watchdog.fired()) {
      outcome.end = RunEnd::timeout;
      outcome.message = "after " + std::to_string(timeout.count()) + " ms";
      return outcome;
    }
  }

  if (WIFEXITED(status)) {
    outcome.end = RunEnd::exited;
    outcome.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
    // A signal the kernel raised for a fault of the program is a crash;
    // one sent by kill() or raise() (si_code <= 0) is a kill.
    bool from_fault = last_signal == outcome.signal && last_info.si_code > 0 && is_fault_signal(outcome.signal);
    outcome.end = from_fault ? RunEnd::crashed : RunEnd::killed;
    if (from_fault) {
      char text[64];
      std::snprintf(text, sizeof text, "fault at 0x%llx",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(last_info.si_addr)));
      outcome.message = text;
    }
  }
  if (!read_error.empty()) outcome.message += (outcome.message.empty() ? "" : "; ") + read_error;
  return outcome;
}

}  // namespace harness
