#include "write_tracker.h"

#include <signal.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host_fault.hpp"

namespace campaign {

namespace {

struct Range {
  std::uint8_t* lo;
  std::uint8_t* hi;
  std::size_t first_page;  // index of lo's page in `dirty`
};

// Process-wide state, read by the signal handler: fixed once started.
std::vector<Range> g_ranges;
std::vector<std::uint8_t> g_dirty;  // one byte per tracked page
struct sigaction g_previous {};
bool g_started = false;
WriteTracker* g_tracker = nullptr;

// Rights no wider than ppcsim's guarding gives the page: guest memory that
// translated code must not write directly (code, an executable stack) stays
// closed to it, and its faults go on to ppcsim's handler.
int within_guard(const std::uint8_t* page, int rights) {
  const int guard = ppcsim::host_fault::guarded_protection(page);
  return guard < 0 ? rights : rights & guard;
}

// ppcsim's guarding, when it sets a page's rights, keeps clean tracked
// pages read-only.
int keep_clean_read_only(const std::uint8_t* page, int rights) {
  for (const Range& r : g_ranges)
    if (page >= r.lo && page < r.hi &&
        !g_dirty[r.first_page + static_cast<std::size_t>(page - r.lo) / WriteTracker::kPage])
      return rights & PROT_READ;
  return rights;
}

void on_fault(int signal, siginfo_t* info, void* context) {
  auto* address = static_cast<std::uint8_t*>(info->si_addr);
  for (const Range& r : g_ranges) {
    if (address < r.lo || address >= r.hi) continue;
    const std::size_t offset = static_cast<std::size_t>(address - r.lo) / WriteTracker::kPage;
    std::uint8_t* page = r.lo + offset * WriteTracker::kPage;
    if (!g_dirty[r.first_page + offset] &&
        mprotect(page, WriteTracker::kPage, within_guard(page, PROT_READ | PROT_WRITE)) == 0) {
      g_dirty[r.first_page + offset] = 1;
      return;  // the write runs again, now allowed
    }
    break;
  }
  // Not ours: whatever handled the signal before handles it (ppcsim's own
  // handler, for guest memory guarded by page protection), and the tracker
  // stays installed for the pages that are.
  if (g_previous.sa_flags & SA_SIGINFO) {
    g_previous.sa_sigaction(signal, info, context);
    return;
  }
  sigaction(signal, &g_previous, nullptr);  // re-faults with the default action
}

void protect(std::uint8_t* lo, std::size_t bytes, int rights) {
  if (mprotect(lo, bytes, rights) != 0)
    throw std::runtime_error(std::string("cannot change page rights: ") + std::strerror(errno));
}

// [lo, hi) with `rights` within guarding, in runs of equal rights.
void protect_within_guard(std::uint8_t* lo, std::uint8_t* hi, int rights) {
  for (std::uint8_t* p = lo; p < hi;) {
    const int want = within_guard(p, rights);
    std::uint8_t* q = p + WriteTracker::kPage;
    while (q < hi && within_guard(q, rights) == want) q += WriteTracker::kPage;
    protect(p, static_cast<std::size_t>(q - p), want);
    p = q;
  }
}

}  // namespace

WriteTracker& WriteTracker::start(std::vector<std::pair<std::uint8_t*, std::uint8_t*>> ranges) {
  if (g_started) throw std::logic_error("one write tracker per process");
  std::size_t pages = 0;
  for (auto [lo, hi] : ranges) {
    g_ranges.push_back(Range{lo, hi, pages});
    pages += static_cast<std::size_t>(hi - lo) / kPage;
  }
  g_dirty.assign(pages, 0);
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, &g_previous) != 0) throw std::runtime_error("cannot install the write handler");
  g_started = true;
  ppcsim::host_fault::set_narrowing(keep_clean_read_only);
  static WriteTracker tracker;
  g_tracker = &tracker;
  return tracker;
}

WriteTracker* WriteTracker::current() { return g_tracker; }

void WriteTracker::protect_all() {
  for (const Range& r : g_ranges) protect_within_guard(r.lo, r.hi, PROT_READ);
  std::fill(g_dirty.begin(), g_dirty.end(), 0);
}

std::vector<std::uint8_t*> WriteTracker::written() const {
  std::vector<std::uint8_t*> pages;
  for (const Range& r : g_ranges)
    for (std::size_t i = 0; r.lo + i * kPage < r.hi; ++i)
      if (g_dirty[r.first_page + i]) pages.push_back(r.lo + i * kPage);
  return pages;
}

std::vector<std::uint8_t*> WriteTracker::take_written() {
  std::vector<std::uint8_t*> pages = written();
  for (std::uint8_t* page : pages) protect(page, kPage, within_guard(page, PROT_READ));
  for (const Range& r : g_ranges)
    for (std::size_t i = 0; r.lo + i * kPage < r.hi; ++i) g_dirty[r.first_page + i] = 0;
  return pages;
}

void WriteTracker::stop() {
  for (const Range& r : g_ranges) protect_within_guard(r.lo, r.hi, PROT_READ | PROT_WRITE);
  ppcsim::host_fault::set_narrowing(nullptr);
  sigaction(SIGSEGV, &g_previous, nullptr);
  g_ranges.clear();
  g_dirty.clear();
  g_started = false;
  g_tracker = nullptr;
}

}  // namespace campaign
