/*
 * Runs a machine until its budget is used up or it stops for good, switching between translated
 * blocks and the interpreter loop. Runner::run gives one engine a signed budget, gets back what is
 * left, and goes round again only when the stop was a system call to serve. Both engines report
 * through m.stop. The decoded cache, the translator and the watcher that invalidates both live in
 * Runner::State and so carry over between runs.
 */
#include "interpreter.hpp"

#include <memory>

#include "interpreter_loop.hpp"
#include "jit.hpp"

namespace ppcsim {

template std::int64_t interp::interpret<false>(Machine&, interp::CodeCache&, std::int64_t, std::uint64_t*);

namespace {

using interp::CodeCache;
using interp::completes;
using interp::interpret;

// Stores into code reach both the decoded cache and the translated blocks.
class Watchers final : public CodeWatcher {
 public:
  Watchers(CodeCache& cache, Jit* jit) : cache_(cache), jit_(jit) {}
  void code_written(std::uint32_t address, unsigned size) override {
    cache_.code_written(address, size);
    if (jit_) jit_->code_written(address, size);
  }

 private:
  CodeCache& cache_;
  Jit* jit_;
};

// Translated blocks while at least Jit::kTail instructions are left, the
// interpreter for what they leave to it and for the end of the budget. A
// block not yet translated (cold) is interpreted up to its first taken
// branch, where the dispatcher takes over again.
std::int64_t run_translated(Machine& m, CodeCache& cache, Jit& jit, std::int64_t budget) {
  std::int64_t left = budget;
  for (;;) {
    if (!jit.usable()) return interpret<false>(m, cache, left, nullptr);
    bool cold = false;
    if (left >= Jit::kTail) {
      const Jit::Exit e = jit.run(left);
      if (e == Jit::Exit::Stopped) {
        m.stop.pc = m.cpu.pc;
        if (completes(m.stop.kind)) --left;  // the exit or system call sc completes
        return left;
      }
      if (e == Jit::Exit::Continue) continue;
      cold = e == Jit::Exit::Cold;
    }
    // Near the end of the budget the rest goes in one chunk; before that it is one instruction at
    // a time, so that the test below can see where each one went.
    const std::int64_t chunk = left < Jit::kTail ? left : 1;
    for (;;) {
      const std::uint32_t from = m.cpu.pc;
      // interpret returns the unused part of the chunk. With a chunk of 1, an instruction that
      // completes leaves 0 and takes 1 off left; one that faults leaves 1 and takes nothing.
      left -= chunk - interpret<false>(m, cache, chunk, nullptr);
      if (m.stop.kind != StopKind::InsnLimit || left == 0) return left;
      m.cpu.pc = m.stop.pc;  // only the chunk ended
      m.stop = Stop{};
      if (!cold || m.cpu.pc != from + 4) break;
    }
  }
}

}  // namespace

// Members are built in this order and destroyed in reverse: the translator takes the cache's range
// and, under verify, a reference to the cache, and the watchers hold the translator's raw pointer.
struct Runner::State {
  State(Machine& m, bool translate, bool count, bool verify, unsigned translate_after)
      : cache(m), jit(make_jit(m, cache, translate && !count, verify, translate_after)) {
    // An empty vector means not counting: run() picks its engine by that.
    if (count) counts.assign(std::size_t{kInsnCount} * kVariants, 0);
  }
  static std::unique_ptr<Jit> make_jit(Machine& m, CodeCache& cache, bool translate, bool verify,
                                       unsigned translate_after) {
    if (!translate) return nullptr;
    jit::Reference reference;
    if (verify) reference = [&m, &cache](std::int64_t n) { return n - interpret<false>(m, cache, n, nullptr); };
    auto jit = std::make_unique<Jit>(m, cache.lo(), cache.span(), std::move(reference), translate_after);
    if (!jit->usable()) jit.reset();
    return jit;
  }
  CodeCache cache;
  std::unique_ptr<Jit> jit;
  Watchers watchers{cache, jit.get()};
  std::vector<std::uint64_t> counts;
  std::uint64_t executed = 0;
};

Runner::Runner(Machine& m, bool translate, bool count_mnemonics, bool verify, unsigned translate_after)
    : m_(m), s_(std::make_unique<State>(m, translate, count_mnemonics, verify, translate_after)) {
  m_.mem.set_code_watcher(&s_->watchers);
}

// Unhooks the watcher before s_ frees it, so memory keeps no dangling pointer.
Runner::~Runner() { m_.mem.set_code_watcher(nullptr); }

void Runner::code_written(std::uint32_t address, unsigned size) { s_->watchers.code_written(address, size); }

const std::vector<std::uint64_t>& Runner::counts() const { return s_->counts; }

std::uint64_t Runner::executed() const { return s_->executed; }

std::uint64_t Runner::run(std::uint64_t n) {
  if (m_.stop.kind == StopKind::InsnLimit) m_.stop = Stop{};
  if (m_.stop.kind != StopKind::None) return 0;
  // Capped because the engines count down in signed 64 bits; a larger n would turn negative.
  const std::int64_t budget = static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX));
  std::int64_t left = budget;
  for (;;) {
    if (!s_->counts.empty())
      left = interpret<true>(m_, s_->cache, left, s_->counts.data());
    else if (s_->jit)
      left = run_translated(m_, s_->cache, *s_->jit, left);
    else
      left = interpret<false>(m_, s_->cache, left, nullptr);
    if (m_.stop.kind != StopKind::SystemCall) break;
    // The count is exact here, whichever engine ran, so the clock is too.
    m_.os.serve(m_, m_.executed + static_cast<std::uint64_t>(budget - left));
    // stop.pc is the sc itself, already counted, so execution resumes at the word after it.
    m_.cpu.pc = m_.stop.pc + 4;
    m_.stop = Stop{};
  }
  m_.cpu.pc = m_.stop.pc;
  const auto done = static_cast<std::uint64_t>(budget - left);
  s_->executed += done;
  // Added only after the loop, which is why the clock passed to serve adds budget - left itself.
  m_.executed += done;
  return done;
}

RunResult run(Machine& m, std::uint64_t max_insns, bool count_mnemonics, bool translate, bool verify,
              unsigned translate_after) {
  Runner runner(m, translate, count_mnemonics, verify, translate_after);
  runner.run(max_insns);
  return RunResult{runner.executed(), runner.counts()};
}

}  // namespace ppcsim
