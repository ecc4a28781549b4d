// How the host backs a 2 MiB frame of guest memory: 4 KiB pages or one huge
// page. A huge page costs one fault and a 2 MiB clear (0.2-0.3 ms here) at
// its first touch; 4 KiB pages cost some 4 us each. The stack's top frame
// starts small (most programs touch a few KiB there) and turns huge when the
// stack goes deep (Machine::watch_stack).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "memory.hpp"

namespace ppcsim {

namespace {

constexpr std::uint64_t kFramePages = Memory::kFrameSize / Memory::kPageSize;
// /proc/self/pagemap: one 64-bit entry per host page.
constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;
constexpr std::uint64_t kSwapped = std::uint64_t{1} << 62;

// The frame's pages that hold anything (present or swapped out); false when
// the host does not say.
bool pages_in_use(const std::uint8_t* frame, bool (&used)[kFramePages]) {
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint64_t entries[kFramePages];
  const off_t at = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(frame) / Memory::kPageSize * 8);
  const bool read = pread(fd, entries, sizeof entries, at) == static_cast<ssize_t>(sizeof entries);
  close(fd);
  if (!read) return false;
  for (std::uint64_t k = 0; k < kFramePages; ++k) used[k] = (entries[k] & (kPresent | kSwapped)) != 0;
  return true;
}

}  // namespace

void Memory::use_small_pages(std::uint64_t lo) { madvise(base_ + lo, kFrameSize, MADV_NOHUGEPAGE); }

// The pages in use are copied into a fresh huge page elsewhere, which then
// replaces the frame in one mremap: the frame's bytes never leave it half
// moved, and a refusal at any step leaves it as it was. (MADV_COLLAPSE does
// the same in the kernel but took 1-8 ms here.)
bool Memory::use_huge_page(std::uint64_t lo) {
  std::uint8_t* const frame = base_ + lo;
  bool used[kFramePages];
  if (!pages_in_use(frame, used)) return false;
  void* const raw =
      mmap(nullptr, 2 * kFrameSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return false;
  auto* const start = static_cast<std::uint8_t*>(raw);
  std::uint8_t* const fresh = start + (-reinterpret_cast<std::uintptr_t>(start) & (kFrameSize - 1));
  madvise(fresh, kFrameSize, MADV_HUGEPAGE);
  for (std::uint64_t k = 0; k < kFramePages; ++k)
    if (used[k]) std::memcpy(fresh + k * kPageSize, frame + k * kPageSize, kPageSize);
  const bool moved = mremap(fresh, kFrameSize, kFrameSize, MREMAP_MAYMOVE | MREMAP_FIXED, frame) == frame;
  // What is left of the fresh mapping: all of it when the move failed.
  if (moved) {
    if (fresh > start) munmap(start, static_cast<std::size_t>(fresh - start));
    munmap(fresh + kFrameSize, static_cast<std::size_t>(start + 2 * kFrameSize - (fresh + kFrameSize)));
  } else {
    munmap(start, 2 * kFrameSize);
    return false;
  }
  // The fresh mapping is read-write: the frame's protection as it was.
  protect_host(lo, lo + kFrameSize);
  return true;
}

// The frame is one mapping of the reservation while it is populated, so the
// host backs it with one huge page; the regions' own protection splits the
// mapping, not the page.
void Memory::commit_frame(std::uint64_t lo) {
  std::uint8_t* const frame = base_ + lo;
  if (mprotect(frame, kFrameSize, PROT_READ | PROT_WRITE) != 0) return;
  madvise(frame, kFrameSize, MADV_POPULATE_WRITE);
  mprotect(frame, kFrameSize, PROT_NONE);
}

}  // namespace ppcsim
