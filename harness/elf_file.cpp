/*
 * Opens a file and hands its descriptor to libelf, leaving both to the destructor even when
 * opening fails midway.
 */
#include "elf_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace harness {

ElfFile::~ElfFile() {
  if (elf_) elf_end(elf_);
  if (fd_ >= 0) close(fd_);
}

std::string ElfFile::open(const std::string& path) {
  // libelf requires this version handshake before elf_begin.
  if (elf_version(EV_CURRENT) == EV_NONE) return "libelf is unusable";
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return std::string("cannot open: ") + std::strerror(errno) + ": " + path;
  elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
  if (!elf_ || elf_kind(elf_) != ELF_K_ELF) return "not an ELF file: " + path;
  return "";
}

}  // namespace harness
