/*
 * Runs a program in its own process group and collects its exit through a pidfd. Starting forks,
 * redirects the standard streams and execs, with a close-on-exec pipe telling the parent whether
 * the exec worked. Waiting polls the pidfd; once the leader ends, or when it is to be killed, the
 * same reaping step kills the group and stores the status. That status is kept, so later waits
 * return it at once.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include "pidfd.h"
#include "temp_dir.h"

#include <cerrno>
#include <cstring>

namespace harness {

namespace {

int open_output(const std::string& path) {
  if (path.empty()) return open("/dev/null", O_WRONLY);
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, const std::string& stdout_path,
                                                const std::string& stderr_path, std::string& error) {
  if (argv.empty()) {
    error = "no program to run";
    return std::nullopt;
  }
  std::vector<char*> args;
  // The pointers borrow from argv's strings. Building the array before the fork keeps its
  // allocations out of the child, where an allocator lock held by another thread would stay
  // locked.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) < 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(exec_pipe[0]);
    close(exec_pipe[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    setpgid(0, 0);
    // A helper (QEMU waiting for its debugger) must not outlive a harness
    // that was killed outright; the forking thread waits for the child,
    // so it outlives it on every other path.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come; a changed parent pid
    // reveals that case.
    if (getppid() != parent) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int out = open_output(stdout_path);
    int err = open_output(stderr_path);
    int failure = 0;
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      failure = errno;
    } else {
      execvp(args[0], args.data());
      failure = errno;
    }
    (void)!write(exec_pipe[1], &failure, sizeof failure);
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so the group exists before we might signal it
  // The parent's copy of the write end must be closed, or the read below would never see end of
  // file. A successful exec closes the child's copy and gives 0 bytes; a failed one delivers its
  // errno.
  close(exec_pipe[1]);
  int failure = 0;
  ssize_t got;
  while ((got = read(exec_pipe[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(exec_pipe[0]);
  if (got > 0) {
    int status;
    // The child is already exiting after the failed exec; collecting it here leaves no zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    error = "cannot run " + argv[0] + ": " + std::strerror(failure);
    return std::nullopt;
  }
  int pidfd = open_pidfd(pid);
  if (pidfd < 0) {
    // The message is built before the cleanup calls, which may overwrite errno.
    error = std::string("pidfd_open: ") + std::strerror(errno);
    killpg(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  return ChildProcess(pid, pidfd);
}

// Clearing the source's pid and descriptor makes its destructor do nothing, so only the new object
// kills and reaps.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), reaped_(other.reaped_), status_(other.status_) {
  other.pid_ = -1;
  other.pidfd_ = -1;
}

ChildProcess::~ChildProcess() {
  kill_all();
  if (pidfd_ >= 0) close(pidfd_);
}

std::optional<int> ChildProcess::wait_until(Clock::time_point deadline) {
  if (pid_ < 0) return std::nullopt;
  while (!reaped_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return std::nullopt;
    pollfd fd{pidfd_, POLLIN, 0};
    // The cap of 1000 ms keeps the cast to int in range for far deadlines; the loop then works out
    // the remaining time again.
    int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready > 0)
      reap();
    else if (ready < 0 && errno != EINTR)
      return std::nullopt;
  }
  return status_;
}

bool ChildProcess::running() {
  // A reaped pid may belong to another process, so the flag is tested first.
  if (pid_ < 0 || reaped_) return false;
  pollfd fd{pidfd_, POLLIN, 0};
  return poll(&fd, 1, 0) == 0;
}

void ChildProcess::kill_all() {
  if (pid_ < 0 || reaped_) return;
  reap();
}

// The group is killed while its leader is still unreaped, so its id cannot
// have been given to anybody else yet.
void ChildProcess::reap() {
  killpg(pid_, SIGKILL);
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

std::optional<std::string> output_of(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  TempDir dir("suite-output");
  if (!dir.ok()) return std::nullopt;
  const std::string out = (dir.path() / "stdout").string();
  std::string error;
  auto child = ChildProcess::start(argv, out, "", error);
  if (!child) return std::nullopt;
  auto status = child->wait_until(ChildProcess::Clock::now() + timeout);
  // On a timeout the return destroys the child, which kills its group; being declared after dir,
  // it goes before the directory object does.
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return read_file_text(out);
}

}  // namespace harness
