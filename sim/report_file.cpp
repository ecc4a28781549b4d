/*
 * Writes a temporary beside the target and renames it into place; while fd_ is open, the
 * destructor still has a temporary to remove.
 */
#include "report_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "globals.hpp"

namespace ppcsim {
namespace {

std::string cannot_write(const std::string& what, const std::string& path, int error) {
  return "cannot write " + what + " (" + std::string(std::strerror(error)) + "): " + path;
}

}  // namespace

ReportFile::ReportFile(std::string path, std::string what) : path_(std::move(path)), what_(std::move(what)) {
  // The same directory keeps both names on one file system, which rename requires.
  temporary_ = path_ + "." + std::to_string(::getpid()) + ".tmp";
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) throw UsageError(cannot_write(what_, path_, errno));
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temporary_.c_str());
  }
}

void ReportFile::commit(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw UsageError(cannot_write(what_, path_, n < 0 ? errno : ENOSPC));
    // A write may take only part of the text; the loop resumes after it.
    done += static_cast<std::size_t>(n);
  }
  const int fd = fd_;
  // Cleared before close, so the destructor cannot close the descriptor again.
  fd_ = -1;
  if (::close(fd) != 0 || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary_.c_str());
    throw UsageError(cannot_write(what_, path_, error));
  }
}

}  // namespace ppcsim
