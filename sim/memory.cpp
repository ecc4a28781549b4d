#include "memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace ppcsim {

namespace {
constexpr std::uint64_t kSpace = std::uint64_t{1} << 32;
}

namespace {
constexpr std::size_t kPageTableBytes = (kSpace >> Memory::kPageBits) + Memory::kPageSize;
constexpr std::size_t kHugePage = Memory::kFrameSize;  // x86-64's transparent huge page
// Room below the guest memory for the table of checked pages.
constexpr std::size_t kCheckedRoom = static_cast<std::size_t>(-std::int64_t{Memory::kCheckedTableOffset});
// Below the guest memory, kDisplacementRoom of it stays inaccessible.
static_assert(kCheckedRoom >= kPageTableBytes + Memory::kDisplacementRoom);
}  // namespace

// Both the guest space and the page table come zeroed from the kernel and
// cost nothing until touched.
Memory::Memory() {
  // Three tables in one mapping: the rights, the rights without kWrite, and
  // the pages that hold code.
  void* t =
      mmap(nullptr, 3 * kPageTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (t == MAP_FAILED) throw std::bad_alloc();
  page_ = rights_ = static_cast<std::uint8_t*>(t);
  no_store_ = rights_ + kPageTableBytes;
  code_ = no_store_ + kPageTableBytes;
  // Spare room past the end keeps an access beyond 0xffffffff (a 16-bit
  // displacement, up to 8 bytes) inside the reservation, refused.
  reserved_ = kSpace + Memory::kDisplacementRoom;
  // The reservation starts on a huge-page boundary and asks for huge pages,
  // so guest memory that covers whole 2 MiB frames (the stack, a grown heap)
  // costs one host fault per frame rather than one per 4 KiB page (a 2 MB
  // array on the stack: 490 faults). Pages of other rights split a frame.
  // The table of checked pages lies just below it.
  void* p = mmap(nullptr, kCheckedRoom + reserved_ + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED) {
    munmap(rights_, 3 * kPageTableBytes);
    throw std::bad_alloc();
  }
  auto* const raw = static_cast<std::uint8_t*>(p);
  base_ = raw + kCheckedRoom + (-reinterpret_cast<std::uintptr_t>(raw + kCheckedRoom) & (kHugePage - 1));
  checked_ = base_ - kCheckedRoom;
  if (checked_ > raw) munmap(raw, checked_ - raw);
  munmap(base_ + reserved_, raw + kCheckedRoom + kHugePage - base_);
  if (mprotect(checked_, kPageTableBytes, PROT_READ | PROT_WRITE) != 0) {
    munmap(checked_, kCheckedRoom + reserved_);
    munmap(rights_, 3 * kPageTableBytes);
    throw std::bad_alloc();
  }
  madvise(base_, reserved_, MADV_HUGEPAGE);  // advice: without it, 4 KiB pages
}

Memory::~Memory() {
  if (guarded_) host_fault::unwatch(this);
  munmap(checked_, kCheckedRoom + reserved_);
  munmap(rights_, 3 * kPageTableBytes);
}

bool Memory::add_region(std::uint64_t lo, std::uint64_t hi, std::uint8_t flags, std::string name) {
  if (hi <= lo || hi > kSpace) return false;
  const std::uint64_t plo = lo & ~(kPageSize - 1);
  const std::uint64_t phi = (hi + kPageSize - 1) & ~(kPageSize - 1);
  if (mprotect(base_ + plo, phi - plo, PROT_READ | PROT_WRITE) != 0) return false;
  regions_.push_back(Region{lo, hi, plo, phi, flags, std::move(name)});
  refresh_pages(plo, phi);
  return true;
}

bool Memory::set_region_end(std::size_t index, std::uint64_t hi) {
  Region& r = regions_[index];
  if (hi < r.lo || hi > kSpace) return false;
  const std::uint64_t old_phi = r.phi, old_hi = r.hi;
  // An empty region owns no page, not even the one its start lies in.
  const std::uint64_t phi = hi == r.lo ? r.plo : (hi + kPageSize - 1) & ~(kPageSize - 1);
  if (phi > old_phi && mprotect(base_ + old_phi, phi - old_phi, PROT_READ | PROT_WRITE) != 0) return false;
  r.hi = hi;
  r.phi = phi;
  if (phi < old_phi) {
    // The page the region starts in may belong to its neighbour too: keep it.
    const std::uint64_t from = std::max(phi, (r.lo + kPageSize - 1) & ~(kPageSize - 1));
    if (from < old_phi) {
      madvise(base_ + from, old_phi - from, MADV_DONTNEED);
      mprotect(base_ + from, old_phi - from, PROT_NONE);
    }
  }
  // From the page the old or new end lies in: a page shared with the
  // neighbour is as good as its owners only while the region covers it.
  const std::uint64_t from = std::max(r.plo, std::min(std::min(phi, old_phi), std::min(old_hi, hi) & ~(kPageSize - 1)));
  refresh_pages(from, std::max(phi, old_phi));
  return true;
}

bool Memory::shared_page(std::uint64_t page) const {
  int owners = 0;
  for (const Region& r : regions_) owners += page >= r.plo && page < r.phi;
  return owners > 1;
}

// Every byte of a shared page inside the exact range of one of its owners
// (the heap right after the data): the page is then as good as its owners'
// common rights.
bool Memory::covered_page(std::uint64_t page) const {
  std::uint64_t at = page;
  const std::uint64_t end = page + kPageSize;
  while (at < end) {
    const Region* by = nullptr;
    for (const Region& r : regions_)
      if (at >= r.lo && at < r.hi) by = &r;
    if (!by) return false;
    at = std::min(end, by->hi);
  }
  return true;
}

const Region* Memory::find(std::uint64_t a) const {
  for (const Region& r : regions_)
    if (a >= r.lo && a < r.hi) return &r;
  const std::uint64_t page = a & ~(kPageSize - 1);
  for (const Region& r : regions_)
    if (a >= r.plo && a < r.phi) return shared_page(page) ? nullptr : &r;
  return nullptr;
}

// A page owned by one region gets that region's rights in the fast table;
// a shared page gets none, and so do stores into executable regions, so
// those take the slow path (which tells the watcher about code writes);
// while a write log is kept no page is writable on the fast path.
std::uint8_t Memory::page_rights(std::uint64_t p) const {
  // What every region of the page allows, and what some region does.
  bool owned = false, readable = true, writable = !write_log_, code = false;
  std::uint8_t allowed = 0;
  for (const Region& r : regions_) {
    if (p >= r.plo && p < r.phi) {
      owned = true;
      readable &= (r.flags & kRead) != 0;
      writable &= (r.flags & kWrite) != 0;
      code |= (r.flags & kExec) != 0;
      allowed |= r.flags & (kRead | kWrite);
    }
  }
  std::uint8_t rights = 0;
  if (owned && (!shared_page(p) || covered_page(p)))
    rights = (readable ? kRead : 0) | (writable ? (code ? kWriteUnlessCode : std::uint8_t{kWrite}) : 0);
  // Some region allows more than the fast path.
  if (allowed & ~rights & (kRead | kWrite)) rights |= kPartlyAllowed;
  return rights;
}

// Pages between two region edges have the same owners, so a run of them
// that no two regions share has one set of rights (the stack's 2048 pages
// were each weighed against every region at load, guard and unguard).
void Memory::refresh_pages(std::uint64_t plo, std::uint64_t phi) {
  for (std::uint64_t p = plo; p < phi;) {
    std::uint64_t end = p + kPageSize;
    if (!shared_page(p)) {
      end = phi;
      for (const Region& r : regions_)
        for (const std::uint64_t edge : {r.plo, r.phi})
          if (edge > p && edge < end) end = edge;
    }
    const std::uint8_t rights = page_rights(p);
    std::memset(rights_ + (p >> kPageBits), rights, (end - p) >> kPageBits);
    std::memset(no_store_ + (p >> kPageBits), rights & ~kWrite, (end - p) >> kPageBits);
    p = end;
  }
  if (guarded_) protect_host(plo, phi);
}

// What the host allows on a page while guarded: exactly the fast path of
// load() and store() (a page without read right is closed altogether, as
// the host has no write-only pages), but stores into writable code only
// while the page holds no code anyone decoded or translated (the fast path
// refuses them so that such code is seen to change), and everything on a
// committed page that translated code checks itself (checked_).
int Memory::host_protection(std::uint64_t page) const {
  const std::uint64_t index = page >> kPageBits;
  if (checked_[index] && committed(page)) return PROT_READ | PROT_WRITE;
  const std::uint8_t rights = rights_[index];
  if (!(rights & kRead)) return PROT_NONE;
  const bool writable = (rights & kWrite) || ((rights & kWriteUnlessCode) && !code_[index]);
  return writable ? PROT_READ | PROT_WRITE : PROT_READ;
}

bool Memory::committed(std::uint64_t page) const {
  for (const Region& r : regions_)
    if (page >= r.plo && page < r.phi) return true;
  return false;
}

void Memory::mark_code_page(std::uint64_t index) {
  const std::uint64_t page = index << kPageBits;
  const int before = host_protection(page);
  code_[index] = 1;
  if (guarded_ && host_protection(page) != before) protect_host(page, page + kPageSize);
}

// Async-signal-safe: plain loads and stores.
void Memory::count_fault(std::uintptr_t host_address, bool guest_access) {
  const std::uint64_t at = host_address - reinterpret_cast<std::uintptr_t>(base_);
  if (!guarded_ || at >= kSpace || !(guest_access || running_translated_)) return;
  const std::uint64_t page = at & ~(kPageSize - 1);
  // Only what guarding refuses counts (not a write tracker's clean pages).
  if (!(rights_[page >> kPageBits] & kPartlyAllowed) || host_protection(page) == (PROT_READ | PROT_WRITE)) return;
  // The page's entry, or the next one in turn (pages faulting in turn keep
  // their counts, up to kFaultCounts of them).
  FaultCount* f = std::find_if(std::begin(fault_counts_), std::end(fault_counts_),
                               [&](const FaultCount& c) { return c.count && c.page == page; });
  if (f == std::end(fault_counts_)) {
    f = &fault_counts_[next_count_];
    next_count_ = (next_count_ + 1) % kFaultCounts;
    *f = FaultCount{page, 0};
  }
  if (++f->count != kFaultsBeforeChecked) return;
  if (open_asked_count_ < kAskedMax) {
    open_asked_[open_asked_count_] = page;
    open_asked_count_ = open_asked_count_ + 1;
  } else {
    f->count = 0;  // asked again later
  }
  if (reopened_) *reopened_ = 1;  // translated code leaves, and the dispatcher opens the page
}

void Memory::open_asked_pages() {
  for (int k = 0; k < open_asked_count_; ++k) {
    const std::uint64_t page = open_asked_[k];
    if (checked_[page >> kPageBits] || !committed(page)) continue;
    checked_[page >> kPageBits] = 1;
    checked_pages_.push_back(page);
    protect_host(page, page + kPageSize);
  }
  open_asked_count_ = 0;
}

// Guarding ends or starts afresh: no page is checked, no fault counted.
void Memory::close_checked_pages() {
  for (const std::uint64_t page : checked_pages_) checked_[page >> kPageBits] = 0;
  checked_pages_.clear();
  for (FaultCount& f : fault_counts_) f = FaultCount{};
  next_count_ = 0;
  open_asked_count_ = 0;
}

// The host protection of [plo, phi) from the table, in runs of equal rights.
// Within what another user of page protection allows (host_fault::narrowed);
// read-write everywhere once guarding ends.
void Memory::protect_host(std::uint64_t plo, std::uint64_t phi) {
  const auto wanted = [this](std::uint64_t page) {
    return host_fault::narrowed(base_ + page, guarded_ ? host_protection(page) : PROT_READ | PROT_WRITE);
  };
  for (std::uint64_t p = plo; p < phi;) {
    const int prot = wanted(p);
    std::uint64_t q = p + kPageSize;
    while (q < phi && wanted(q) == prot) q += kPageSize;
    mprotect(base_ + p, q - p, prot);
    p = q;
  }
}

bool Memory::guard_host_pages(const FaultRedirect* redirect, std::uint8_t* reopened) {
  if (guarded_) return false;
  if (!host_fault::watch(this, base_ - kDisplacementRoom, kDisplacementRoom + reserved_, redirect)) return false;
  guarded_ = true;
  reopened_ = reopened;
  opened_count_ = 0;
  close_checked_pages();
  for (const Region& r : regions_) protect_host(r.plo, r.phi);
  return true;
}

void Memory::unguard_host_pages() {
  if (!guarded_) return;
  host_fault::unwatch(this);
  guarded_ = false;
  reopened_ = nullptr;
  close_checked_pages();
  for (const Region& r : regions_) protect_host(r.plo, r.phi);
}

int Memory::guarded_protection(std::uintptr_t host_address) const {
  const std::uint64_t at = host_address - reinterpret_cast<std::uintptr_t>(base_);
  if (at >= kSpace) return PROT_NONE;
  return guarded_ ? host_protection(at & ~(kPageSize - 1)) : PROT_READ | PROT_WRITE;
}

// Async-signal-safe: a table lookup, mprotect and plain stores.
bool Memory::open_for_host(std::uintptr_t host_address) {
  const std::uint64_t at = host_address - reinterpret_cast<std::uintptr_t>(base_);
  if (!guarded_ || at >= kSpace) return false;
  const std::uint64_t page = at & ~(kPageSize - 1);
  if (host_protection(page) == (PROT_READ | PROT_WRITE)) return false;  // closed by someone else
  if (!committed(page) || mprotect(base_ + page, kPageSize, PROT_READ | PROT_WRITE) != 0) return false;
  if (opened_count_ < kOpenedMax) opened_[opened_count_] = page;
  ++opened_count_;
  if (reopened_) *reopened_ = 1;
  return true;
}

void Memory::close_for_guest() {
  if (opened_count_ > kOpenedMax) {
    for (const Region& r : regions_) protect_host(r.plo, r.phi);
  } else {
    for (int k = 0; k < opened_count_; ++k) protect_host(opened_[k], opened_[k] + kPageSize);
  }
  opened_count_ = 0;
  if (reopened_) *reopened_ = 0;
}

Access Memory::check(std::uint32_t a, std::uint64_t n, bool write) const {
  std::uint64_t at = a;
  const std::uint64_t end = at + n;
  while (at < end) {
    const Region* r = find(at);
    if (!r) return Access::Unmapped;
    if (write && !(r->flags & kWrite)) return Access::ReadOnly;
    if (!write && !(r->flags & kRead)) return Access::Unmapped;
    // Inside the exact range the region reaches its end; on its own
    // partial page, the end of that page.
    const std::uint64_t covered = (at >= r->lo && at < r->hi) ? r->hi : (at | (kPageSize - 1)) + 1;
    at = std::min(end, covered);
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
    if (journal_) remember(a, n);
    std::memcpy(base_ + a, in, n);
    note_write(a, n);
  }
  return r;
}

void Memory::set_write_log(std::vector<WriteRecord>* log) {
  write_log_ = log;
  for (const Region& r : regions_) refresh_pages(r.plo, r.phi);
}

void Memory::restore(const std::vector<Overwritten>& journal) {
  for (auto b = journal.rbegin(); b != journal.rend(); ++b) base_[b->address] = b->old;
  for (const Overwritten& b : journal) note_code_write(b.address, 1);
}

void Memory::note_write(std::uint32_t a, std::uint64_t n) {
  if (write_log_) write_log_->push_back(WriteRecord{a, static_cast<std::uint32_t>(n)});
  note_code_write(a, n);
}

void Memory::note_code_write(std::uint32_t a, std::uint64_t n) {
  if (!watcher_) return;
  // Any executable region the bytes touch, also one between the first and
  // the last byte (a long store over a small code segment amid data).
  const std::uint64_t end = std::uint64_t{a} + n;
  for (const Region& r : regions_)
    if ((r.flags & kExec) && a < r.phi && end > r.plo) {
      watcher_->code_written(a, static_cast<unsigned>(n));
      return;
    }
}

}  // namespace ppcsim
