// --report FILE: the report goes to a file of its own, so it never mixes
// with what the guest writes to ppcsim's standard output.
#pragma once

#include <string>

namespace ppcsim {

// The file is prepared before the run (a temporary next to it, so a path
// that cannot be written is refused at once) and appears whole or not at
// all: commit() renames the temporary over it.
class ReportFile {
 public:
  explicit ReportFile(std::string path);  // throws UsageError
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  void commit(const std::string& text);  // throws UsageError

 private:
  std::string path_, temporary_;
  int fd_ = -1;
};

}  // namespace ppcsim
