#include "jit_code_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace ppcsim::jit {

namespace {

// The buffers alive in this process, for own_code_after_fork; machines of
// several threads (engine_diff --jobs) add and remove theirs at once.
std::set<CodeBuffer*>& live_buffers() {
  static std::set<CodeBuffer*> buffers;
  return buffers;
}
std::mutex live_buffers_lock;

}  // namespace

CodeBuffer::CodeBuffer(std::size_t bytes) : bytes_(bytes) {
  const int fd = memfd_create("ppcsim-code", MFD_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
    void* w = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    void* x = mmap(nullptr, bytes, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    if (w != MAP_FAILED && x != MAP_FAILED) {
      write_ = static_cast<std::uint8_t*>(w);
      exec_ = static_cast<const std::uint8_t*>(x);
      fd_ = fd;  // kept for own_copy
      const std::lock_guard<std::mutex> hold(live_buffers_lock);
      live_buffers().insert(this);
      return;
    }
    if (w != MAP_FAILED) munmap(w, bytes);
    if (x != MAP_FAILED) munmap(x, bytes);
  }
  close(fd);
}

CodeBuffer::~CodeBuffer() {
  {
    const std::lock_guard<std::mutex> hold(live_buffers_lock);
    live_buffers().erase(this);
  }
  if (write_) munmap(write_, bytes_);
  if (exec_) munmap(const_cast<std::uint8_t*>(exec_), bytes_);
  if (fd_ >= 0) close(fd_);
}

bool CodeBuffer::own_copy() {
  if (!usable()) return true;
  const int fd = memfd_create("ppcsim-code", MFD_CLOEXEC);
  if (fd < 0) return false;
  bool copied = ftruncate(fd, static_cast<off_t>(bytes_)) == 0;
  // Only the parts written so far hold data; the rest reads as zero anyway.
  for (off_t at = 0; copied && at < static_cast<off_t>(bytes_);) {
    const off_t data = lseek(fd_, at, SEEK_DATA);
    if (data < 0) break;  // no data past `at`
    const off_t hole = lseek(fd_, data, SEEK_HOLE);
    for (off_t p = data; copied && p < hole;) {
      const ssize_t n = pwrite(fd, write_ + p, static_cast<std::size_t>(hole - p), p);
      copied = n > 0;
      p += n > 0 ? n : 0;
    }
    at = hole;
  }
  copied =
      copied && mmap(write_, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == write_ &&
      mmap(const_cast<std::uint8_t*>(exec_), bytes_, PROT_READ | PROT_EXEC, MAP_SHARED | MAP_FIXED, fd, 0) == exec_;
  if (!copied) {
    close(fd);
    return false;
  }
  close(fd_);
  fd_ = fd;
  return true;
}

bool own_code_after_fork() {
  // No lock: in the child only this thread runs, and a lock another thread
  // held at the fork would never be released.
  bool all = true;
  for (CodeBuffer* buffer : live_buffers()) all = buffer->own_copy() && all;
  return all;
}

}  // namespace ppcsim::jit
