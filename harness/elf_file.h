// An ELF file opened read-only with libelf; the descriptor and the libelf
// handle are released on every path.
#pragma once

#include <libelf.h>

#include <string>

namespace harness {

class ElfFile {
 public:
  ElfFile() = default;
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;
  ~ElfFile();

  // Opens `path`; returns an empty string, or one line saying what is wrong.
  std::string open(const std::string& path);
  Elf* elf() const { return elf_; }

 private:
  int fd_ = -1;
  Elf* elf_ = nullptr;
};

}  // namespace harness
