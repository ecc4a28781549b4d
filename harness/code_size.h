// Code size of an executable or object file: the bytes of its loaded
// sections, split the way people compare builds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace harness {

struct CodeSize {
  std::uint64_t text = 0;    // allocated and executable
  std::uint64_t rodata = 0;  // allocated, neither writable nor executable (.rodata, .eh_frame, notes)
  std::uint64_t data = 0;    // allocated, writable, with contents in the file (.data, .sdata, .got)
  std::uint64_t bss = 0;     // allocated, no contents in the file (.bss, .sbss, .tbss)

  CodeSize& operator+=(const CodeSize& other);
  bool operator==(const CodeSize&) const = default;
};

struct CodeSizeResult {
  std::optional<CodeSize> size;
  std::string error;  // one line, when there is no size
};

// Sums the SHF_ALLOC sections of the ELF file at `path` by kind.
CodeSizeResult code_size(const std::string& path);

// The sum over several files; the first error stops it.
CodeSizeResult total_code_size(const std::vector<std::string>& paths);

}  // namespace harness
