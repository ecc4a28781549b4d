#include "golden_trace.h"

#include <algorithm>

#include "register_use.h"
#include "write_tracker.h"

namespace campaign {

std::vector<std::pair<std::uint8_t*, std::uint8_t*>> writable_ranges(ppcsim::Machine& m) {
  std::vector<std::pair<std::uint8_t*, std::uint8_t*>> ranges;
  std::uint8_t* base = m.mem.host(0);
  for (const ppcsim::Region& r : m.mem.regions())
    if (r.flags & ppcsim::kWrite) ranges.emplace_back(base + r.plo, base + r.phi);
  return ranges;
}

GoldenTrace::GoldenTrace(ppcsim::Machine& m, std::uint64_t max_insns) {
  std::uint8_t* base = m.mem.host(0);
  auto tracked = writable_ranges(m);
  WriteTracker* tracker = &WriteTracker::start(tracked);
  tracker->protect_all();
  std::vector<RegisterSet> named;  // by interval, the last one (partial) included
  // The few words a program runs, each decoded once: a direct-mapped cache
  // by the word itself, so it stays right if code changes.
  struct Seen {
    std::uint32_t word = 0;
    bool valid = false;
    RegisterSet set;
  };
  std::vector<Seen> seen(4096);
  auto registers_of = [&](std::uint32_t word) {
    Seen& entry = seen[(word ^ (word >> 12) ^ (word >> 24)) & 4095];
    if (!entry.valid || entry.word != word) entry = Seen{word, true, registers_named(word)};
    return entry.set;
  };
  {
    // One instruction at a time in the interpreter, to see every word the
    // run executes (for crc32-ppc a few tenths of a second).
    ppcsim::Runner runner(m, false);
    for (;;) {
      const std::uint64_t want = std::min(max_insns, runner.executed() + kInterval);
      RegisterSet interval;
      while (runner.executed() < want) {
        std::uint8_t bytes[4] = {};
        if (m.mem.read_bytes(m.cpu.pc, 4, bytes) == ppcsim::Access::Ok)
          interval |= registers_of(ppcsim::Memory::from_guest<std::uint32_t>(bytes));
        runner.run(1);
        if (m.stop.kind != ppcsim::StopKind::InsnLimit && m.stop.kind != ppcsim::StopKind::None) break;
      }
      named.push_back(interval);
      if (m.stop.kind != ppcsim::StopKind::InsnLimit || runner.executed() >= max_insns) break;
      const std::uint64_t k = cpus_.size() + 1;
      cpus_.push_back(m.cpu);
      served_.push_back(m.os.served());
      written_.emplace_back();
      std::vector<std::uint8_t*> pages = tracker->take_written();
      if (auto now = writable_ranges(m); now != tracked) {
        // Memory grew or shrank: its new ranges, whole, are this interval's.
        for (const auto& range : now)
          if (std::find(tracked.begin(), tracked.end(), range) == tracked.end())
            for (std::uint8_t* page = range.first; page < range.second; page += WriteTracker::kPage)
              pages.push_back(page);
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        tracker->stop();
        tracked = std::move(now);
        tracker = &WriteTracker::start(tracked);
        tracker->protect_all();
      }
      for (std::uint8_t* page : pages) {
        const auto guest = static_cast<std::uint32_t>(page - base);
        written_.back().push_back(guest);
        versions_[guest].emplace_back(k, contents_.size());
        contents_.insert(contents_.end(), page, page + WriteTracker::kPage);
      }
    }
    instructions_ = runner.executed();
  }
  tracker->stop();
  // What the rest of the run may read after each checkpoint.
  RegisterSet later;
  live_after_.assign(cpus_.size(), RegisterSet{});
  for (std::size_t i = named.size(); i-- > 0;) {
    if (i < live_after_.size()) {
      later |= named[i];
      live_after_[i] = later;  // checkpoint i + 1: intervals i + 1 onwards (index i on)
    } else {
      later |= named[i];
    }
  }
}

void GoldenTrace::written_between(std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& pages) const {
  for (std::uint64_t k = std::max<std::uint64_t>(from, 1); k <= to && k <= written_.size(); ++k)
    pages.insert(pages.end(), written_[k - 1].begin(), written_[k - 1].end());
}

const std::uint8_t* GoldenTrace::page_at(std::uint32_t page, std::uint64_t k) const {
  auto it = versions_.find(page);
  if (it == versions_.end()) return nullptr;
  const auto& list = it->second;
  // The last version at or before k.
  auto after =
      std::upper_bound(list.begin(), list.end(), k, [](std::uint64_t key, const auto& v) { return key < v.first; });
  if (after == list.begin()) return nullptr;
  return contents_.data() + std::prev(after)->second;
}

}  // namespace campaign
