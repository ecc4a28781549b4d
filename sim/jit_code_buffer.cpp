#include "jit_code_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace ppcsim::jit {

CodeBuffer::CodeBuffer(std::size_t bytes) : bytes_(bytes) {
  const int fd = memfd_create("ppcsim-code", MFD_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
    void* w = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    void* x = mmap(nullptr, bytes, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    if (w != MAP_FAILED && x != MAP_FAILED) {
      write_ = static_cast<std::uint8_t*>(w);
      exec_ = static_cast<const std::uint8_t*>(x);
    } else {
      if (w != MAP_FAILED) munmap(w, bytes);
      if (x != MAP_FAILED) munmap(x, bytes);
    }
  }
  close(fd);  // the mappings keep the object alive
}

CodeBuffer::~CodeBuffer() {
  if (write_) munmap(write_, bytes_);
  if (exec_) munmap(const_cast<std::uint8_t*>(exec_), bytes_);
}

}  // namespace ppcsim::jit
