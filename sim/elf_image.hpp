// Reading a statically linked ELF32 big-endian PowerPC executable: its
// loadable segments, entry point and symbols. Works on a byte buffer, so the
// same code serves files and the fuzzer.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace ppcsim {

// Why a file cannot be loaded; what() is one line, naming the problem.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Segment {
  std::uint32_t vaddr;
  std::uint32_t memsz;
  std::uint32_t filesz;
  std::uint64_t offset;  // of the file bytes within the image's file
  bool writable;
  bool executable;
};

struct Symbol {
  std::uint32_t address;
  std::uint32_t size;
};

struct ElfImage {
  std::vector<std::uint8_t> file;
  std::uint32_t entry = 0;
  std::vector<Segment> segments;
  std::unordered_map<std::string, Symbol> symbols;

  const Symbol* symbol(const std::string& name) const {
    auto it = symbols.find(name);
    return it == symbols.end() ? nullptr : &it->second;
  }
};

// Both throw LoadError.
ElfImage parse_elf(std::vector<std::uint8_t> file);
ElfImage read_elf_file(const std::string& path);

}  // namespace ppcsim
