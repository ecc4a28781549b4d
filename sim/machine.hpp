// A loaded guest: registers, memory with its segments and stack, and how
// the run ended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "elf_image.hpp"
#include "memory.hpp"
#include "stop.hpp"
#include "syscalls.hpp"

namespace ppcsim {

// User-level register state. CR is kept as eight 4-bit fields, one per byte
// (LT=8, GT=4, EQ=2, SO=1), and XER as its separate bits, so compares and
// carries update a byte instead of masking a word.
struct Cpu {
  std::uint32_t r[33] = {};  // r[32] is the constant zero of (RA|0) operands
  std::uint32_t lr = 0, ctr = 0, pc = 0;
  std::uint8_t cr[8] = {};
  std::uint8_t so = 0, ov = 0, ca = 0;
  std::uint8_t xer_bytes = 0;      // XER[25:31], the string byte count
  std::uint32_t xer_reserved = 0;  // other bits written by mtxer, read back as written
  std::uint64_t f[32] = {};
  std::uint32_t fpscr = 0;  // the whole register; masks and rules in fpscr.hpp
  bool reserved = false;
  std::uint32_t reservation = 0;

  // Every register equal (fault-injection campaigns compare states).
  bool operator==(const Cpu&) const = default;

  std::uint32_t cr_word() const {
    std::uint32_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 4) | cr[i];
    return v;
  }
  void set_cr_word(std::uint32_t v, std::uint32_t mask) {
    for (int i = 0; i < 8; ++i)
      if (mask & (0xf0000000u >> (4 * i))) cr[i] = static_cast<std::uint8_t>((v >> (28 - 4 * i)) & 0xf);
  }
  std::uint32_t xer() const {
    return (std::uint32_t{so} << 31) | (std::uint32_t{ov} << 30) | (std::uint32_t{ca} << 29) | xer_reserved | xer_bytes;
  }
  // Reserved XER bits keep what was written, except bits 12 and 13 (the
  // 32-bit OV/CA copies of later architectures), which read as zero, as on
  // QEMU's 32-bit machine.
  static constexpr std::uint32_t kXerReservedKept = 0x1ff3ff80u;
  void set_xer(std::uint32_t v) {
    so = (v >> 31) & 1;
    ov = (v >> 30) & 1;
    ca = (v >> 29) & 1;
    xer_bytes = v & 0x7f;
    xer_reserved = v & kXerReservedKept;
  }
};

inline constexpr std::uint64_t kDefaultHeapSize = 256u << 20;

// The most guest memory a program may commit: its segments (whole pages),
// the stack and the most the heap may grow. Larger programs are refused.
inline constexpr std::uint64_t kDefaultMaxMemory = std::uint64_t{2} << 30;
inline constexpr std::uint64_t kMaxMaxMemory = std::uint64_t{8} << 30;  // above any 32-bit guest's need

struct LoadOptions {
  std::uint64_t stack_size = 8u << 20;
  std::uint64_t heap_size = kDefaultHeapSize;  // the most brk may grow the heap
  std::uint64_t max_memory = kDefaultMaxMemory;
};

// The heap, grown by brk: [lo, end) from the end of the highest segment,
// never past limit (heap_size, and below the stack and its guard).
struct Heap {
  std::uint64_t lo = 0, end = 0, limit = 0;
  int region = -1;  // in Memory::regions() once it is not empty
};

// The stack ends here; r1 starts a little below, leaving room above it for
// the back-chain and link words that start-up code stores.
inline constexpr std::uint32_t kStackTop = 0x80000000u;
inline constexpr std::uint32_t kStackRoom = 64;
// Unmapped accesses this far below the stack count as stack overflow.
inline constexpr std::uint32_t kStackGuard = 64u << 20;

class Machine {
 public:
  // Loads the segments and makes the stack; throws LoadError.
  Machine(const ElfImage& image, const LoadOptions& options, const SyscallOptions& host = {});

  // The translator's context (jit::Context) lives right before cpu, so that
  // translated code reaches both from one base register.
  static constexpr int kTranslatorContextBytes = 128;
  alignas(64) std::byte translator_context[kTranslatorContextBytes];
  Cpu cpu;
  Memory mem;
  Stop stop;
  std::uint32_t stack_lo = 0, stack_hi = kStackTop;
  std::uint32_t code_lo = 0;
  std::uint64_t code_hi = 0;  // [code_lo, code_hi) spans the executable segments
  Heap heap;
  SystemCalls os;
  std::uint64_t executed = 0;  // instructions completed by earlier runs

  bool executable(std::uint32_t pc) const {
    const Region* r = mem.find(pc);
    return r && (r->flags & kExec);
  }

  // Record a fault and return false, so handlers can `return m.fault(...)`.
  bool fault(StopKind kind, std::string detail = {}) {
    stop.kind = kind;
    stop.detail = std::move(detail);
    stop.has_insn = true;
    return false;
  }
  bool fault_at(StopKind kind, std::uint32_t address) {
    fault(kind);
    stop.address = address;
    stop.has_address = true;
    return false;
  }
  // For translated runs, whose dispatcher calls watch_stack between blocks:
  // the stack's top 2 MiB frame in 4 KiB host pages (most programs touch a
  // few KiB of it) until r1 is kDeepStack into it, then one huge page (a
  // deep stack would fault page by page: sieve's 2 MB array some 490 times,
  // +23 % of its run). Once per machine; an interpreted run keeps the huge
  // page from the first touch, having no such points to watch at.
  static constexpr std::uint32_t kDeepStack = 256u << 10;
  void watch_stack_depth();
  void watch_stack() {
    if (cpu.r[1] < deep_stack_) [[unlikely]]
      deepen_stack();
  }

  bool access_fault(Access a, std::uint32_t address) {
    if (a == Access::ReadOnly) return fault_at(StopKind::ReadOnly, address);
    const bool below_stack = address < stack_lo && address >= stack_lo - std::min(stack_lo, kStackGuard);
    return fault_at(below_stack || cpu.r[1] < stack_lo ? StopKind::StackOverflow : StopKind::Unmapped, address);
  }

 private:
  void load_bytes(const ElfImage& image, const Segment& s);
  void commit_zero_fill(const Segment& s);
  void commit_large_zero_fills(const ElfImage& image);
  void check_memory_limit(const ElfImage& image, const LoadOptions& options, std::uint64_t heap_bytes) const;
  void deepen_stack();
  std::uint32_t deep_stack_ = 0;  // r1 below it: the top frame turns huge (0: it is as it stays)
  bool stack_watched_ = false;
};

}  // namespace ppcsim
