// --report FILE and --dump-bytes FILE: the report (or the dumped bytes)
// goes to a file of its own, so it never mixes with what the guest writes
// to ppcsim's standard output.
#pragma once

#include <string>
#include <string_view>

namespace ppcsim {

// The file is prepared before the run (a temporary next to it, so a path
// that cannot be written is refused at once) and appears whole or not at
// all: commit() renames the temporary over it.
class ReportFile {
 public:
  // `what` names the contents in errors: "the report", "the dumped bytes".
  explicit ReportFile(std::string path, std::string what = "the report");  // throws UsageError
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  void commit(std::string_view contents);  // throws UsageError
  const std::string& path() const { return path_; }

 private:
  std::string path_, what_, temporary_;
  int fd_ = -1;
};

}  // namespace ppcsim
