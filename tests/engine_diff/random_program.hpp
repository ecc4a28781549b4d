// Random guest programs for comparing ppcsim's two engines: a prologue that
// sets every register from a random pool (addresses in the code, the data
// and the stack, edges of the address space, small numbers, instruction
// words), then random words, most of them valid encodings of a row of the
// instruction table, in one of several memory layouts. Each program is a
// complete ELF file, so a saved one runs as it is under ppcsim or QEMU.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine_diff {

// Every run uses these, so a saved program replays exactly.
inline constexpr std::uint64_t kBudget = 3000;      // instructions per run
inline constexpr std::uint64_t kStackSize = 16384;  // small: the whole stack is compared

struct Program {
  std::string_view layout;  // the name of its memory layout
  std::vector<std::uint8_t> elf;
};

// Where the random numbers come from: a seeded stream, or the fuzzer's bytes.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint32_t u32() = 0;
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((std::uint64_t{u32()} * n) >> 32); }
  bool percent(unsigned p) { return below(100) < p; }
};

// The program of index `index` in the campaign of `seed`: each one can be
// made again by itself.
Program program_for(std::uint64_t seed, std::uint64_t index);

// A program drawn from any source (the fuzzer's bytes run out into zeros).
Program random_program(Source& source);

// The names of all layouts, for the campaign's summary.
std::vector<std::string_view> layout_names();

}  // namespace engine_diff
