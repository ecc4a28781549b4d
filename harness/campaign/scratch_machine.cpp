/*
 * Keeps a second machine equal to the golden one by copying only the pages the write tracker saw
 * either machine write. take_golden_state does this before a run; when the two region layouts
 * differ it falls back to rebuild, which replaces machine and runner and compares all writable
 * memory. The tracker hands out host pointers, which become guest addresses by subtracting a
 * machine's host(0). The tracker belongs to the whole process, so each rebuild stops it and starts
 * it over the new ranges.
 */
#include "scratch_machine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "golden_trace.h"
#include "write_tracker.h"

namespace campaign {

namespace {

constexpr std::uint64_t kGuestSpace = std::uint64_t{1} << 32;

// Compares regions index by index, so the same regions in another order count as different. Names
// are left out.
bool same_layout(const ppcsim::Memory& a, const ppcsim::Memory& b) {
  const auto &x = a.regions(), &y = b.regions();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i].lo != y[i].lo || x[i].hi != y[i].hi || x[i].flags != y[i].flags) return false;
  return true;
}

bool executable_page(const ppcsim::Memory& m, std::uint32_t page) {
  for (const ppcsim::Region& r : m.regions())
    if ((r.flags & ppcsim::kExec) && page < r.phi && page + WriteTracker::kPage > r.plo) return true;
  return false;
}

}  // namespace

ScratchMachine::ScratchMachine(const ppcsim::ElfImage& image, ppcsim::Machine& golden)
    : image_(image), golden_(golden) {
  // rebuild(false) copies no memory, so a golden machine that had already run would differ from
  // the scratch one unnoticed.
  if (golden.executed != 0) throw std::logic_error("a scratch machine starts beside a golden machine as loaded");
  // Both as loaded: nothing to copy.
  rebuild(false);
}

ScratchMachine::~ScratchMachine() {
  // Runs before the members are destroyed: stop() changes the rights of pages that scratch_ still
  // has to own.
  if (WriteTracker* tracker = WriteTracker::current()) tracker->stop();
}

// Golden pages are tracked too, because a page that only the golden machine wrote is just as much
// out of step.
ScratchMachine::Ranges ScratchMachine::tracked_ranges() {
  Ranges ranges = writable_ranges(golden_);
  const Ranges mine = writable_ranges(*scratch_);
  ranges.insert(ranges.end(), mine.begin(), mine.end());
  return ranges;
}

void ScratchMachine::rebuild(bool copy_memory) {
  // The tracker's ranges point into the old scratch memory and the runner refers to the old
  // machine, so both go before scratch_ is replaced.
  if (WriteTracker* tracker = WriteTracker::current()) tracker->stop();
  runner_.reset();
  scratch_ = std::make_unique<ppcsim::Machine>(image_, ppcsim::LoadOptions{});
  // The loaded regions are the same; the golden machine may have more (the heap).
  const auto& want = golden_.mem.regions();
  // A region both machines have must agree in start and flags, and only its end may be moved;
  // regions past the scratch machine's last are added.
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& have = scratch_->mem.regions();
    const bool ok = i < have.size() ? have[i].lo == want[i].lo && have[i].flags == want[i].flags &&
                                          (have[i].hi == want[i].hi || scratch_->mem.set_region_end(i, want[i].hi))
                                    : scratch_->mem.add_region(want[i].lo, want[i].hi, want[i].flags, want[i].name);
    if (!ok) throw std::runtime_error("cannot give the scratch machine the golden machine's memory");
  }
  // Catches what the loop cannot see, such as a scratch machine with more regions than the golden
  // one.
  if (!same_layout(golden_.mem, scratch_->mem))
    throw std::runtime_error("cannot give the scratch machine the golden machine's memory");
  runner_ = std::make_unique<ppcsim::Runner>(*scratch_, true);
  // Only the pages that differ are written: most of the stack is never
  // touched, and writing it would commit it.
  for (const ppcsim::Region& r : want)
    if (copy_memory && (r.flags & ppcsim::kWrite))
      for (std::uint64_t page = r.plo; page < r.phi; page += WriteTracker::kPage)
        set_page(static_cast<std::uint32_t>(page), golden_.mem.host(static_cast<std::uint32_t>(page)));
  // Tracking starts after the copying, so the pages filled above do not count as written.
  tracked_ = tracked_ranges();
  WriteTracker::start(tracked_).protect_all();
}

void ScratchMachine::set_page(std::uint32_t page, const std::uint8_t* content) {
  std::uint8_t* to = scratch_->mem.host(page);
  // Skipping equal pages also avoids a needless write fault and keeps the code already decoded
  // from them.
  if (std::memcmp(to, content, WriteTracker::kPage) == 0) return;
  std::memcpy(to, content, WriteTracker::kPage);
  // Code in writable memory: the scratch machine's copies of it are stale.
  if (executable_page(scratch_->mem, page)) runner_->code_written(page, WriteTracker::kPage);
}

void ScratchMachine::take_golden_state() {
  if (!same_layout(golden_.mem, scratch_->mem)) {
    rebuild(true);
  } else {
    WriteTracker& tracker = *WriteTracker::current();
    std::uint8_t* golden_base = golden_.mem.host(0);
    std::uint8_t* scratch_base = scratch_->mem.host(0);
    std::vector<std::uint32_t> pages;
    for (std::uint8_t* page : tracker.written()) {
      // Tells whose memory the page lies in. Offset 0x2000 from either base gives guest page
      // 0x2000, so a page both machines wrote appears twice until the sort and unique below.
      const bool golden = page >= golden_base && static_cast<std::uint64_t>(page - golden_base) < kGuestSpace;
      pages.push_back(static_cast<std::uint32_t>(page - (golden ? golden_base : scratch_base)));
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    for (std::uint32_t page : pages) set_page(page, golden_.mem.host(page));
    // Must follow the copies, which themselves write scratch pages: it clears the marks and makes
    // the pages read-only again, so written() starts empty for the next run.
    tracker.take_written();
  }
  // Needed on both paths, since a rebuilt machine has the registers and count of a fresh load.
  ppcsim::Machine& s = *scratch_;
  s.cpu = golden_.cpu;
  s.stop = golden_.stop;
  s.stack_lo = golden_.stack_lo;
  s.stack_hi = golden_.stack_hi;
  s.heap = golden_.heap;
  s.executed = golden_.executed;
  if (!s.os.take_state(golden_.os))
    throw std::runtime_error("the program holds a file open, which a scratch machine cannot share");
}

std::vector<std::uint32_t> ScratchMachine::written() const {
  std::vector<std::uint32_t> pages;
  std::uint8_t* base = scratch_->mem.host(0);
  // The tracker lists the golden machine's pages as well; the range test drops them.
  for (std::uint8_t* page : WriteTracker::current()->written())
    if (page >= base && static_cast<std::uint64_t>(page - base) < kGuestSpace)
      pages.push_back(static_cast<std::uint32_t>(page - base));
  return pages;
}

void ScratchMachine::restore_code(std::uint32_t address, unsigned size) {
  // Bytes the golden machine cannot access have nothing to be restored from.
  if (golden_.mem.check(address, size, false) != ppcsim::Access::Ok) return;
  std::uint8_t* to = scratch_->mem.host(address);
  const std::uint8_t* from = golden_.mem.host(address);
  if (std::memcmp(to, from, size) == 0) return;
  std::memcpy(to, from, size);
  // The runner may hold decoded copies of the changed bytes, which would otherwise outlive the
  // injection.
  runner_->code_written(address, size);
}

}  // namespace campaign
