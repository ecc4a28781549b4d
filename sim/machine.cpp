#include "machine.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ppcsim {

namespace {

constexpr std::uint64_t kPage = Memory::kPageSize;
constexpr std::uint64_t kZeroFillCommit = 4u << 20;
constexpr std::uint64_t kFrame = Memory::kFrameSize;

// The zero-filled tail of a writable segment (.bss), in whole pages, when
// it is committed at load: only up to kZeroFillCommit, since a program may
// declare much it never touches. Empty otherwise.
std::pair<std::uint64_t, std::uint64_t> committed_tail(const Segment& s) {
  const std::uint64_t lo = (std::uint64_t{s.vaddr} + s.filesz + kPage - 1) & ~(kPage - 1);
  const std::uint64_t hi = (std::uint64_t{s.vaddr} + s.memsz + kPage - 1) & ~(kPage - 1);
  if (!s.writable || hi <= lo || hi - lo > kZeroFillCommit) return {0, 0};
  return {lo, hi};
}

// Whether the tail [lo, hi) commits the 2 MiB frame at f whole, as one huge
// page: it covers at least half of it.
bool commits_frame(std::uint64_t lo, std::uint64_t hi, std::uint64_t f) {
  return std::min(hi, f + kFrame) - std::max(lo, f) >= kFrame / 2;
}

}  // namespace

// File bytes into guest memory. Whole pages of a mapped file go in as
// copy-on-write mappings of the file (nothing copied, nothing touched that
// the guest does not use); the partial pages at either end are copied.
void Machine::load_bytes(const ElfImage& image, const Segment& s) {
  const std::span<const std::uint8_t> f = image.bytes();
  std::uint64_t lo = s.vaddr, hi = std::uint64_t{s.vaddr} + s.filesz;
  if (image.mapped && (s.vaddr - s.offset) % kPage == 0) {
    const std::uint64_t plo = (lo + kPage - 1) & ~(kPage - 1), phi = hi & ~(kPage - 1);
    if (phi > plo) {
      void* want = mem.host(static_cast<std::uint32_t>(plo));
      void* got = mmap(want, phi - plo, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, image.mapped->fd,
                       static_cast<off_t>(s.offset + (plo - lo)));
      if (got == want) {
        std::memcpy(mem.host(s.vaddr), f.data() + s.offset, plo - lo);
        std::memcpy(mem.host(static_cast<std::uint32_t>(phi)), f.data() + s.offset + (phi - lo), hi - phi);
        return;
      }
      // MAP_FIXED failing leaves the range unmapped: make it memory again.
      if (mprotect(want, phi - plo, PROT_READ | PROT_WRITE) != 0 &&
          mmap(want, phi - plo, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != want)
        throw LoadError("cannot map a segment");
    }
  }
  std::memcpy(mem.host(s.vaddr), f.data() + s.offset, s.filesz);
}

// The tail is committed in one call rather than by a host fault per page at
// first touch (a 4 KiB fault costs some 4 us here), except in the frames
// already committed whole. Advice only: without it the pages fault in as
// before.
void Machine::commit_zero_fill(const Segment& s) {
  const auto [lo, hi] = committed_tail(s);
  for (std::uint64_t from = lo; from < hi;) {
    const std::uint64_t f = from & ~(kFrame - 1), to = std::min(hi, f + kFrame);
    if (!commits_frame(lo, hi, f)) madvise(mem.host(static_cast<std::uint32_t>(from)), to - from, MADV_POPULATE_WRITE);
    from = to;
  }
}

// The 2 MiB frames that a committed tail covers at least half of: one huge
// page each, before any region takes its pages of them (sieve's 2 MB array:
// 1.1-1.5 ms of host faults in 4 KiB pages, 0.2-0.3 ms for the huge page's
// clear).
void Machine::commit_large_zero_fills(const ElfImage& image) {
  for (const Segment& s : image.segments) {
    const auto [lo, hi] = committed_tail(s);
    for (std::uint64_t f = lo & ~(kFrame - 1); f < hi; f += kFrame)
      if (commits_frame(lo, hi, f)) mem.commit_frame(f);
  }
}

// Refuses a program whose segments, stack and heap could commit more than
// max_memory: the host would otherwise give a guest up to 4 GiB of segments
// and 2 GiB of stack.
void Machine::check_memory_limit(const ElfImage& image, const LoadOptions& options, std::uint64_t heap_bytes) const {
  std::uint64_t total = (std::uint64_t{stack_hi} - stack_lo) + heap_bytes;
  for (const Segment& s : image.segments)
    total += ((std::uint64_t{s.vaddr} + s.memsz + kPage - 1) & ~(kPage - 1)) - (s.vaddr & ~(kPage - 1));
  if (total > options.max_memory)
    throw LoadError("needs " + std::to_string(total) + " bytes of memory (segments, stack and heap), more than " +
                    "the limit of " + std::to_string(options.max_memory) + " (--max-memory)");
}

Machine::Machine(const ElfImage& image, const LoadOptions& options, const SyscallOptions& host) : os(host) {
  if (options.stack_size < 4096 || options.stack_size > kStackTop)
    throw LoadError("stack size out of range (4096 to 2147483648 bytes): " + std::to_string(options.stack_size));
  const std::uint64_t size = (options.stack_size + 15) & ~std::uint64_t{15};
  stack_lo = static_cast<std::uint32_t>(kStackTop - size);
  stack_hi = kStackTop;

  std::uint64_t top = 0;
  for (const Segment& s : image.segments) top = std::max(top, std::uint64_t{s.vaddr} + s.memsz);
  // The heap starts where the highest segment ends (libgloss's sbrk starts
  // at _end) and stops short of the stack and its guard.
  const std::uint64_t ceiling = top >= stack_lo
                                    ? std::uint64_t{1} << 32
                                    : std::max<std::uint64_t>(top, stack_lo - std::min(stack_lo, kStackGuard));
  heap.lo = heap.end = top;
  heap.limit = std::min(top + options.heap_size, ceiling);
  check_memory_limit(image, options, heap.limit - heap.lo);

  commit_large_zero_fills(image);
  std::uint64_t clo = ~std::uint64_t{0}, chi = 0;
  int index = 0;
  for (const Segment& s : image.segments) {
    const std::uint64_t lo = s.vaddr, hi = std::uint64_t{s.vaddr} + s.memsz;
    if (lo < stack_hi && hi > stack_lo) throw LoadError("segment " + std::to_string(index) + " overlaps the stack");
    std::uint8_t flags = kRead;
    if (s.writable) flags |= kWrite;
    if (s.executable) {
      flags |= kExec;
      clo = std::min(clo, lo);
      chi = std::max(chi, hi);
    }
    if (!mem.add_region(lo, hi, flags, "segment " + std::to_string(index)))
      throw LoadError("cannot map segment " + std::to_string(index));
    load_bytes(image, s);
    commit_zero_fill(s);
    ++index;
  }
  // An executable stack (nested functions' trampolines) joins the code, so
  // stores into it go the slow way that tells the code caches.
  const std::uint8_t stack_flags = image.executable_stack ? kRead | kWrite | kExec : kRead | kWrite;
  if (!mem.add_region(stack_lo, stack_hi, stack_flags, "stack")) throw LoadError("cannot map the stack");
  if (image.executable_stack) {
    clo = std::min<std::uint64_t>(clo, stack_lo);
    chi = std::max<std::uint64_t>(chi, stack_hi);
  }
  // Code runs on whole pages, like the rest of memory.
  code_lo = static_cast<std::uint32_t>(clo & ~(Memory::kPageSize - 1));
  code_hi = (chi + Memory::kPageSize - 1) & ~(Memory::kPageSize - 1);

  cpu.pc = image.entry;
  cpu.r[1] = stack_hi - kStackRoom;
}

void Machine::watch_stack_depth() {
  const std::uint64_t top_frame = kStackTop - Memory::kFrameSize;
  if (stack_watched_ || stack_lo > top_frame) return;
  stack_watched_ = true;
  mem.use_small_pages(top_frame);
  deep_stack_ = kStackTop - kDeepStack;
}

void Machine::deepen_stack() {
  deep_stack_ = 0;
  mem.use_huge_page(kStackTop - Memory::kFrameSize);
}

}  // namespace ppcsim
