// Building small guest programs in memory and running them in-process.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "elf_image.hpp"
#include "interpreter.hpp"
#include "machine.hpp"

namespace simtest {

struct SegmentSpec {
  std::uint32_t vaddr;
  std::vector<std::uint8_t> bytes;
  std::uint32_t memsz;           // >= bytes.size()
  std::uint32_t flags;           // PF_R | PF_W | PF_X
  std::uint32_t type = PT_LOAD;  // or a header without bytes, such as PT_GNU_STACK
};

// An ELF32 big-endian PowerPC executable: header, program headers, then the
// segments' bytes. No sections. Each segment's file offset is congruent to
// its address modulo `align` (a power of two); 4096 makes a file that mmap-based
// loaders such as QEMU's accept.
std::vector<std::uint8_t> build_elf(std::uint32_t entry, const std::vector<SegmentSpec>& segments,
                                    std::uint32_t align = 16);

std::vector<std::uint8_t> words_to_bytes(const std::vector<std::uint32_t>& words);

inline constexpr std::uint32_t kCode = 0x10000000;
inline constexpr std::uint32_t kData = 0x10010000;  // 4 KiB, writable

// One readable, writable and executable segment holding `bytes` at kCode,
// entered at its start: code that may rewrite itself.
std::vector<std::uint8_t> writable_code_elf(const std::vector<std::uint8_t>& bytes, std::uint32_t align = 16);

struct Outcome {
  std::unique_ptr<ppcsim::Machine> machine;
  ppcsim::RunResult result;
  ppcsim::Cpu& cpu() const { return machine->cpu; }
  std::uint32_t word(std::uint32_t address) const;
};

// Runs `code` at kCode followed by "li r0,1; sc", with `setup` applied to
// the registers first. Every run is made four times, with translated blocks
// (the outcome returned), with blocks translated from their third run (the
// first two interpreted), with translated blocks under --jit-verify, and
// interpreted only; a verify report or any difference in registers, memory,
// how the run ended or the count throws std::runtime_error.
Outcome run_code(const std::vector<std::uint32_t>& code, const std::function<void(ppcsim::Cpu&)>& setup = {},
                 std::uint64_t max_insns = 1'000'000);

// The same for a whole executable.
Outcome run_image(const std::vector<std::uint8_t>& file, const std::function<void(ppcsim::Cpu&)>& setup,
                  std::uint64_t max_insns);

// A campaign's size or seed from the environment variable `name` (decimal,
// 0x hex), else `otherwise`.
inline std::uint64_t from_environment(const char* name, std::uint64_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 0) : otherwise;
}

// What differs between two finished runs (empty when nothing does).
std::string differences(const ppcsim::Machine& a, const ppcsim::RunResult& ra, const ppcsim::Machine& b,
                        const ppcsim::RunResult& rb);

}  // namespace simtest
