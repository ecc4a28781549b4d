#include "temp_dir.h"

#include <fstream>
#include <mutex>
#include <set>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <system_error>
#include <vector>

namespace harness {

namespace {

// Folders "/tmp/PREFIX-PID-XXXXXX" of ours whose process is gone: left by a
// run that was killed before its destructors ran. Another user's folders,
// and those of live processes, are left alone.
void sweep_leftovers(const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + 1 || name.compare(0, prefix.size() + 1, prefix + "-") != 0) continue;
    const std::string rest = name.substr(prefix.size() + 1);
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || rest.size() != dash + 7) continue;
    if (rest.find_first_not_of("0123456789") != dash) continue;
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::filesystem::remove_all(entry.path(), error);
  }
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  // Once per prefix and process is enough: /tmp may hold thousands of entries.
  static std::mutex swept_mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(swept_mutex);
    if (swept.insert(prefix).second) sweep_leftovers(prefix);
  }
  // /tmp rather than $TMPDIR keeps paths short enough for a Unix socket;
  // the process id in the name lets a later run sweep it if this one is
  // killed outright.
  std::string pattern = "/tmp/" + prefix + "-" + std::to_string(::getpid()) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  // One read of the whole file: what ppcsim dumps of the sieve is megabytes.
  const std::streamoff size = in.tellg();
  if (size < 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(text.data(), size);
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace harness
