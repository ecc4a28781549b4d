#include "golden_trace.h"

#include <algorithm>
#include <stdexcept>

#include "register_use.h"
#include "straight_code.h"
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
  std::vector<RegisterEffect> effects;  // by interval, the last one (partial) included
  {
    // One straight stretch of code at a time in the interpreter, so that
    // every instruction the run executes is known (StraightCode).
    StraightCode code(m);
    ppcsim::Runner runner(m, false);
    for (;;) {
      const std::uint64_t want = std::min(max_insns, runner.executed() + kInterval);
      RegisterEffect interval;
      while (runner.executed() < want) {
        const std::uint32_t pc = m.cpu.pc;
        const StraightCode::Stretch& stretch = code.at(pc);
        const std::uint64_t n = std::min<std::uint64_t>(stretch.words.size(), want - runner.executed());
        const std::uint64_t done = runner.run(n);
        interval = interval.then(done == stretch.words.size() ? stretch.whole : StraightCode::prefix(stretch, done));
        if (m.stop.kind != ppcsim::StopKind::InsnLimit && m.stop.kind != ppcsim::StopKind::None) break;
        // Only the last word of a stretch may branch.
        if (done < stretch.words.size() && m.cpu.pc != pc + 4 * done)
          throw std::logic_error("the golden run left a straight stretch of code early");
      }
      effects.push_back(interval);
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
  // What the rest of the run reads, after each checkpoint, before it
  // writes it. Interval i (from 0) runs from checkpoint i to checkpoint
  // i + 1, so what is live at checkpoint k is what is live where interval
  // k starts.
  for (const RegisterEffect& e : effects) touched_.push_back(e.touches);
  live_after_.assign(cpus_.size(), RegisterSet{});
  RegisterEffect rest;
  for (std::size_t i = effects.size(); i-- > 1;) {
    rest = effects[i].then(rest);
    if (i <= live_after_.size()) live_after_[i - 1] = rest.reads;
  }
}

std::uint64_t GoldenTrace::untouched_until(std::uint64_t k, RegisterSet registers) const {
  // Interval j runs from checkpoint j to checkpoint j + 1.
  std::uint64_t j = k;
  while (j < checkpoints() && !touched_[j].meets(registers) && served_at(j + 1) == served_at(k)) ++j;
  return j;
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
