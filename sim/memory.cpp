#include "memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace ppcsim {

namespace {
constexpr std::uint64_t kSpace = std::uint64_t{1} << 32;
}

Memory::Memory() : page_((kSpace >> kPageBits) + 1, 0) {
  // One spare page past the end keeps an 8-byte access at 0xfffffffc inside
  // the reservation even though it is refused.
  reserved_ = kSpace + kPageSize;
  void* p = mmap(nullptr, reserved_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<std::uint8_t*>(p);
}

Memory::~Memory() { munmap(base_, reserved_); }

bool Memory::add_region(std::uint64_t lo, std::uint64_t hi, std::uint8_t flags, std::string name) {
  if (hi <= lo || hi > kSpace) return false;
  const std::uint64_t plo = lo & ~(kPageSize - 1);
  const std::uint64_t phi = (hi + kPageSize - 1) & ~(kPageSize - 1);
  if (mprotect(base_ + plo, phi - plo, PROT_READ | PROT_WRITE) != 0) return false;
  regions_.push_back(Region{lo, hi, flags, std::move(name)});
  refresh_pages(plo, phi);
  return true;
}

const Region* Memory::find(std::uint64_t a) const {
  for (const Region& r : regions_)
    if (a >= r.lo && a < r.hi) return &r;
  return nullptr;
}

// A page gets fast rights only when one region covers all of it; stores into
// executable regions always take the slow path, which tells the watcher.
void Memory::refresh_pages(std::uint64_t plo, std::uint64_t phi) {
  for (std::uint64_t p = plo; p < phi; p += kPageSize) {
    std::uint8_t rights = 0;
    for (const Region& r : regions_) {
      if (r.lo <= p && r.hi >= p + kPageSize) {
        rights = r.flags & kRead;
        if ((r.flags & kWrite) && !(r.flags & kExec)) rights |= kWrite;
      }
    }
    page_[p >> kPageBits] = rights;
  }
}

Access Memory::check(std::uint32_t a, std::uint64_t n, bool write) const {
  std::uint64_t at = a;
  const std::uint64_t end = at + n;
  while (at < end) {
    const Region* r = find(at);
    if (!r) return Access::Unmapped;
    if (write && !(r->flags & kWrite)) return Access::ReadOnly;
    if (!write && !(r->flags & kRead)) return Access::Unmapped;
    at = std::min(end, r->hi);
  }
  return end > kSpace ? Access::Unmapped : Access::Ok;
}

Access Memory::read_bytes(std::uint32_t a, std::uint64_t n, std::uint8_t* out) const {
  Access r = check(a, n, false);
  if (r == Access::Ok && n) std::memcpy(out, base_ + a, n);
  return r;
}

Access Memory::write_bytes(std::uint32_t a, std::uint64_t n, const std::uint8_t* in) {
  Access r = check(a, n, true);
  if (r == Access::Ok && n) {
    std::memcpy(base_ + a, in, n);
    note_write(a, n);
  }
  return r;
}

void Memory::note_write(std::uint32_t a, std::uint64_t n) {
  if (!watcher_) return;
  const Region* r = find(a);
  if (r && (r->flags & kExec)) watcher_->code_written(a, static_cast<unsigned>(n));
  const Region* last = find(std::uint64_t{a} + n - 1);
  if (last && last != r && (last->flags & kExec)) watcher_->code_written(a, static_cast<unsigned>(n));
}

}  // namespace ppcsim
