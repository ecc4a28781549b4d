#include "jit_allocation.hpp"

#include <algorithm>
#include <bit>

#include "insn_registers.hpp"
#include "jit_block.hpp"

namespace ppcsim::jit {

namespace {

// For a relative branch at word k back to at most `most` words before it:
// the word it goes back to.
bool loop_start(const Decoded& d, std::size_t k, std::size_t most, std::size_t& start) {
  if ((d.id != InsnId::b && d.id != bc) || (d.variant & kAa)) return false;
  const std::int32_t back = d.insn.branch.target;
  const std::size_t words = static_cast<std::size_t>(-(back / 4));
  if (back > 0 || words > most || words > k) return false;
  start = k - words;
  return true;
}

std::uint64_t cached(const RegisterMask& m) {
  return m.gpr | (m.other & kUseLr ? std::uint64_t{1} << kLrReg : 0) |
         (m.other & kUseCtr ? std::uint64_t{1} << kCtrReg : 0);
}

// +1 where a loop of at most `most` words starts, -1 after it ends.
std::vector<int> loop_edges(const CodeScan& scan, std::size_t most) {
  std::vector<int> loops(scan.used.size() + 1);
  for (const CodeScan::Back& b : scan.backs)
    if (b.end - b.start <= most) {
      ++loops[b.start];
      --loops[b.end + 1];
    }
  return loops;
}

// A run of loop words [first, end) that a bl inside it calls back into
// (recursion, as fib's) returns into itself: the function's return after
// the run (the first bclr, with no other loop before it) keeps the run's
// registers too, so that the return goes straight back into the caller's
// block (jit_emit_call.cpp) instead of moving the registers twice. The
// run's new end.
std::size_t through_return(const CodeScan& scan, const std::vector<int>& loops, std::size_t first, std::size_t end) {
  const bool recursive = std::any_of(scan.backs.begin(), scan.backs.end(), [&](const CodeScan::Back& b) {
    return b.call && b.start >= first && b.end < end;
  });
  if (!recursive) return end;
  const auto r = std::lower_bound(scan.returns.begin(), scan.returns.end(), end);
  if (r == scan.returns.end() || *r + 1 - first > static_cast<std::size_t>(kMaxLoop)) return end;
  for (std::size_t j = end + 1; j <= *r; ++j)
    if (loops[j] != 0) return end;
  return *r + 1;
}

}  // namespace

CodeScan scan_code(Memory& mem, std::uint64_t lo, std::size_t words) {
  CodeScan scan{lo, std::vector<std::uint64_t>(words), {}, {}};
  constexpr std::size_t kMostBack = std::max(kMaxBlock, kMaxLoop);
  for (std::size_t k = 0; k < words; ++k) {
    Decoded d;
    if (!decode(Memory::from_guest<std::uint32_t>(mem.host(static_cast<std::uint32_t>(lo + 4 * k))), d)) continue;
    scan.used[k] = cached_use(d);
    std::size_t start;
    if (loop_start(d, k, kMostBack, start)) scan.backs.push_back({start, k, (d.variant & kLk) != 0});
    if (d.id == bclr && !(d.variant & kLk)) scan.returns.push_back(k);
  }
  return scan;
}

std::uint64_t cached_use(const Decoded& d) { return cached(insn_gpr_lr_ctr_use(d)); }

std::uint64_t cached_writes(const Decoded& d) { return cached(insn_registers(d).writes); }

std::uint64_t cached_reads(const Decoded& d) { return cached(insn_registers(d).reads); }

void count_uses(const CodeScan& scan, unsigned (&uses)[32]) {
  constexpr unsigned kLoopWeight = 64;
  const std::vector<int> loops = loop_edges(scan, kMaxBlock);
  int depth = 0;
  for (std::size_t k = 0; k < scan.used.size(); ++k) {
    depth += loops[k];
    for (auto g = static_cast<std::uint32_t>(scan.used[k]); g; g &= g - 1)
      uses[std::countr_zero(g)] += 1 + kLoopWeight * depth;
  }
}

Pinned most_used(const unsigned (&uses)[32]) {
  Pinned pinned;
  for (int host : {Xbyak::Operand::R9, Xbyak::Operand::R10, Xbyak::Operand::R11}) {
    int best = -1;
    for (int r = 0; r < 32; ++r)
      if (pinned.host[r] < 0 && uses[r] && (best < 0 || uses[r] > uses[best])) best = r;
    if (best < 0) break;
    pinned.host[best] = host;
  }
  return pinned;
}

void Allocation::find_loops(const CodeScan& scan) {
  const std::uint64_t lo = scan.lo;
  const std::vector<std::uint64_t>& used = scan.used;
  const std::size_t words = used.size();
  const std::vector<int> loops = loop_edges(scan, kMaxLoop);
  std::vector<bool> head(words);  // a backward branch goes there
  for (const CodeScan::Back& b : scan.backs)
    if (b.end - b.start <= static_cast<std::size_t>(kMaxLoop)) head[b.start] = true;
  std::vector<int> calls(words + 1);
  for (const CodeScan::Back& b : scan.backs)
    if (b.call && b.end - b.start <= static_cast<std::size_t>(kMaxLoop)) {
      ++calls[b.start];
      --calls[b.end + 1];
    }
  int depth = 0, call_depth = 0;
  for (std::size_t k = 0; k < words;) {
    depth += loops[k];
    call_depth += calls[k];
    if (depth == 0) {
      ++k;
      continue;
    }
    // One run of words inside loops: weigh each register by its words,
    // 16 times more for each loop level. A recursive call back into the
    // run is no level: the words it spans run once a call, as the
    // function's entry does.
    const std::size_t first = k;
    std::uint64_t weight[kCachedRegs] = {};
    for (; k < words && depth > 0; depth += loops[++k], call_depth += calls[k]) {
      const std::uint64_t w = std::uint64_t{1} << (4 * (std::min(std::max(depth - call_depth, 1), 8) - 1));
      for (std::uint64_t g = used[k]; g; g &= g - 1) weight[std::countr_zero(g)] += w;
    }
    const std::size_t run_end = k;
    k = through_return(scan, loops, first, k);
    for (std::size_t j = run_end; j < k; ++j)
      for (std::uint64_t g = used[j]; g; g &= g - 1) weight[std::countr_zero(g)] += 1;
    std::vector<unsigned> order;
    for (unsigned g = 0; g < kCachedRegs; ++g)
      if (weight[g]) order.push_back(g);
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return weight[a] > weight[b]; });
    // As many of them as leave the cache enough host registers for the
    // loop's instructions (GPRs only: LR and CTR are never cached).
    std::size_t n = std::min<std::size_t>(order.size(), kPoolSize);
    for (;; --n) {
      std::uint64_t kept = 0;
      for (std::size_t i = 0; i < n; ++i) kept |= std::uint64_t{1} << order[i];
      // Every instruction must find the registers it names and the loop
      // does not keep among the room left. (An instruction naming more
      // than kMostPerInsn, lmw or lswi, is a handler call.)
      const int room = kPoolSize - static_cast<int>(n);
      bool fits = true;
      if (room < kMostPerInsn)
        for (std::size_t j = first; j < k && fits; ++j) fits = std::popcount(used[j] & ~kept & 0xffffffffu) <= room;
      if (n == 0 || fits) break;
    }
    order.resize(n);
    // A head checks the budget for the words to its loop's end, which must
    // pass whenever the interpreter's tail is left: a longer run (loops
    // merged) is cut into pieces of at most kTail words, with the same
    // registers (a chain into the next piece checks for it).
    for (std::size_t from = first; from < k; from += kTail) {
      const std::size_t to = std::min<std::size_t>(k, from + kTail);
      Loop loop{lo + 4 * from, lo + 4 * to, order, {}, {}};
      for (std::size_t j = from; j < to; ++j)
        if (head[j]) loop.heads.push_back(lo + 4 * j);
      assign(loop);
      loops_.push_back(std::move(loop));
    }
    if (k == run_end && k < words) ++k;  // depth is 0 at k
  }
  std::sort(loops_.begin(), loops_.end(), [](const Loop& a, const Loop& b) { return a.lo < b.lo; });
}

void Allocation::assign(Loop& loop) const {
  loop.regs = Pinned{};
  bool taken[16] = {};
  // Where the code outside keeps it, first; then hosts it does not use.
  for (unsigned g : loop.kept)
    if (const int h = outside_.host[g]; h >= 0) {
      loop.regs.host[g] = h;
      taken[h] = true;
    }
  for (const bool outside_uses : {false, true})
    for (unsigned g : loop.kept) {
      if (loop.regs.host[g] >= 0) continue;
      for (int h : kPool) {
        const bool used_outside =
            std::find(std::begin(outside_.host), std::end(outside_.host), h) != std::end(outside_.host);
        if (!taken[h] && used_outside == outside_uses) {
          loop.regs.host[g] = h;
          taken[h] = true;
          break;
        }
      }
    }
}

void Allocation::set_outside(const Pinned& outside) {
  outside_ = outside;
  for (Loop& loop : loops_) assign(loop);
}

const Allocation::Loop* Allocation::loop_at(std::uint64_t pc) const {
  const auto after =
      std::upper_bound(loops_.begin(), loops_.end(), pc, [](std::uint64_t p, const Loop& l) { return p < l.lo; });
  if (after == loops_.begin()) return nullptr;
  const Loop& l = *(after - 1);
  return pc < l.hi ? &l : nullptr;
}

const Pinned& Allocation::at(std::uint64_t pc) const {
  const Loop* l = loop_at(pc);
  return l ? l->regs : outside_;
}

int Allocation::id_at(std::uint64_t pc) const {
  const Pinned& p = at(pc);
  if (p == outside_) return 0;
  for (std::size_t k = 0; k < loops_.size(); ++k)
    if (loops_[k].regs == p) return 1 + static_cast<int>(k);
  return -1;  // not reached: at() is one of them
}

Allocation::Budget Allocation::budget_at(std::uint64_t pc) const {
  const Loop* l = loop_at(pc);
  if (!l) return {};
  return Budget{static_cast<int>(l - loops_.data()), std::binary_search(l->heads.begin(), l->heads.end(), pc),
                static_cast<int>((l->hi - pc) / 4)};
}

std::uint64_t Allocation::bound_after(std::uint64_t pc) const {
  if (const Loop* l = loop_at(pc)) return l->hi;
  const auto next =
      std::upper_bound(loops_.begin(), loops_.end(), pc, [](std::uint64_t p, const Loop& l) { return p < l.lo; });
  return next == loops_.end() ? ~std::uint64_t{0} : next->lo;
}

}  // namespace ppcsim::jit
