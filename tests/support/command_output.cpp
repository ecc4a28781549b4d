#include "command_output.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace testing_support {

CommandOutput run_command(const std::vector<std::string>& argv) {
  CommandOutput result;
  if (argv.empty()) return result;
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);

  // Both ends close on exec: the child keeps only the copy on its stdout,
  // so the read below sees end of file when the child is done.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return result;
  }

  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0)
      result.out.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return result;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Files rather than pipes for the three streams: nothing can block.
CommandStreams run_command_with_input(const std::vector<std::string>& argv, const std::string& input) {
  CommandStreams result;
  if (argv.empty()) return result;
  std::FILE* files[3] = {std::tmpfile(), std::tmpfile(), std::tmpfile()};
  auto close_all = [&] {
    for (std::FILE* f : files)
      if (f) std::fclose(f);
  };
  if (!files[0] || !files[1] || !files[2] || std::fwrite(input.data(), 1, input.size(), files[0]) != input.size() ||
      std::fflush(files[0]) != 0 || std::fseek(files[0], 0, SEEK_SET) != 0) {
    close_all();
    return result;
  }
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_adddup2(&actions, fileno(files[fd]), fd);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned == 0) {
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) break;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    std::string* outs[2] = {&result.out, &result.err};
    for (int k = 0; k < 2; ++k) {
      std::rewind(files[k + 1]);
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, files[k + 1])) > 0) outs[k]->append(buffer, n);
    }
  }
  close_all();
  return result;
}

}  // namespace testing_support
