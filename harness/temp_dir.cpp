#include "temp_dir.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <stdlib.h>

#include <system_error>
#include <vector>

namespace harness {

TempDir::TempDir(const std::string& prefix) {
  // /tmp rather than $TMPDIR keeps paths short enough for a Unix socket.
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // Whole buffers at a time: ppcsim's report of the sieve is megabytes.
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace harness
