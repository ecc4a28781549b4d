// Reading a statically linked ELF32 big-endian PowerPC executable: its
// loadable segments, entry point and symbols. Works on a byte buffer, so the
// same code serves files and the fuzzer.
#pragma once

#include <cstdint>
#include <memory>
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

// Linux refuses program headers larger than 64 KiB, which is 2048 of them
// in a 32-bit file; more loadable segments than that are refused too.
inline constexpr std::size_t kMaxSegments = 2048;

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

// A file mapped read-only; the descriptor stays open so that the loader can
// map whole pages of segments straight from it.
struct MappedFile {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  int fd = -1;
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
};

struct ElfImage {
  std::vector<std::uint8_t> file;            // the bytes, when parsed from a buffer
  std::shared_ptr<const MappedFile> mapped;  // or the file, when read from one
  std::span<const std::uint8_t> bytes() const {
    return mapped ? std::span<const std::uint8_t>(mapped->data, mapped->size) : std::span<const std::uint8_t>(file);
  }
  std::uint32_t entry = 0;
  std::vector<Segment> segments;
  bool executable_stack = false;  // PT_GNU_STACK with PF_X (no such header: not executable)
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
