#include "signal_cleanup.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace sim_diff {
namespace {

std::atomic<int> arrived{0};

// Direct children, found through /proc/<pid>/stat ("pid (name) state ppid").
void kill_child_groups() {
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != self) continue;
    const pid_t child = static_cast<pid_t>(std::stol(name));
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
  }
  closedir(proc);
}

}  // namespace

void kill_children_on_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    arrived = sig;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      kill_child_groups();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    _exit(128 + sig);
  }).detach();
}

bool stop_requested() { return arrived != 0; }

int stop_signal() { return arrived; }

}  // namespace sim_diff
