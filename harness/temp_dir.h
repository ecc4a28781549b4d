// A private temporary directory, removed with everything in it when the
// object goes. One left behind by a process killed outright is removed by
// the next process that makes a TempDir of the same prefix (its first one).
#pragma once

#include <filesystem>
#include <string>

namespace harness {

class TempDir {
 public:
  // Empty path() when the directory could not be made.
  explicit TempDir(const std::string& prefix = "suite-harness");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

// The whole content of a file, e.g. what a child wrote into the directory;
// empty when it cannot be read.
std::string read_file_text(const std::filesystem::path& path);

}  // namespace harness
