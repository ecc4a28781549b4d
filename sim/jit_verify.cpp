#include "jit_verify.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "hex_text.hpp"

namespace ppcsim::jit {
namespace {

using suite_text::hex;

std::string differs(std::string what, std::uint64_t translated, std::uint64_t interpreted) {
  what += " is ";
  what += hex(translated);
  what += " translated, ";
  what += hex(interpreted);
  what += " interpreted";
  return what;
}

// "r3", "cr1": appended, which keeps GCC 12's -Wrestrict quiet.
std::string numbered(const char* name, int n) {
  std::string s = name;
  s += std::to_string(n);
  return s;
}

// The first register state that differs, or "".
std::string first_difference(const Cpu& t, const Cpu& i) {
  for (int n = 0; n < 32; ++n)
    if (t.r[n] != i.r[n]) return differs(numbered("r", n), t.r[n], i.r[n]);
  if (t.pc != i.pc) return differs("pc", t.pc, i.pc);
  if (t.lr != i.lr) return differs("lr", t.lr, i.lr);
  if (t.ctr != i.ctr) return differs("ctr", t.ctr, i.ctr);
  for (int f = 0; f < 8; ++f)
    if (t.cr[f] != i.cr[f]) return differs(numbered("cr", f), t.cr[f], i.cr[f]);
  if (t.xer() != i.xer()) return differs("xer", t.xer(), i.xer());
  for (int n = 0; n < 32; ++n)
    if (t.f[n] != i.f[n]) return differs(numbered("f", n), t.f[n], i.f[n]);
  if (t.fpscr != i.fpscr) return differs("fpscr", t.fpscr, i.fpscr);
  if (t.reserved != i.reserved || (t.reserved && t.reservation != i.reservation))
    return differs("reservation", t.reserved ? t.reservation : 0, i.reserved ? i.reservation : 0);
  return {};
}

bool completes(StopKind k) { return k == StopKind::Exit || k == StopKind::SystemCall; }

struct Reference_result {
  std::int64_t completed;
  Cpu cpu;
  Stop stop;
  std::vector<Memory::Overwritten> journal;
  std::vector<std::uint8_t> stored;  // the bytes at the journal's addresses afterwards
};

// The interpreter over n instructions from `before`, then undone.
Reference_result run_reference(Machine& m, const Reference& reference, const Cpu& before, std::int64_t n) {
  Reference_result r;
  m.cpu = before;
  m.stop = Stop{};
  m.mem.journal_stores(&r.journal);
  r.completed = reference(n);
  m.mem.journal_stores(nullptr);
  r.cpu = m.cpu;
  r.cpu.pc = m.stop.pc;  // the interpreter keeps its pc in the stop
  r.stop = m.stop;
  for (const Memory::Overwritten& b : r.journal) r.stored.push_back(*m.mem.host(b.address));
  m.mem.restore(r.journal);
  m.cpu = before;
  m.stop = Stop{};
  return r;
}

}  // namespace

bool verify_block(Machine& m, const Reference& reference, int length, const std::function<BlockRun()>& translated,
                  Exit& exit) {
  const Cpu before = m.cpu;
  const std::uint32_t block = before.pc;
  Reference_result ref = run_reference(m, reference, before, length);
  BlockRun t = translated();
  if (completes(m.stop.kind) && t.exit == Exit::Stopped) ++t.completed;
  // A block that leaves a faulting instruction to the interpreter (a branch
  // to a target outside the code) has not run it, while the reference has
  // done what it does before it faults (LR, CTR): compare without it.
  const bool left_a_fault = t.exit != Exit::Stopped && t.completed == ref.completed &&
                            ref.stop.kind != StopKind::InsnLimit && !completes(ref.stop.kind) &&
                            ref.stop.pc == m.cpu.pc;
  if (t.completed < ref.completed || left_a_fault) {
    // The block ended early: compare over what it completed.
    m.mem.restore(ref.journal);
    ref = run_reference(m, reference, before, t.completed);
    t = translated();
    if (completes(m.stop.kind) && t.exit == Exit::Stopped) ++t.completed;
  }
  exit = t.exit;

  std::string what;
  if (t.completed != ref.completed) {
    what = "completed " + std::to_string(t.completed) + " instructions translated, " + std::to_string(ref.completed) +
           " interpreted";
  } else if (t.exit == Exit::Stopped && m.stop.kind != ref.stop.kind) {
    what = "stopped as " + std::string(stop_name(m.stop.kind)) + " translated, " +
           std::string(stop_name(ref.stop.kind)) + " interpreted";
  } else if (t.exit == Exit::Continue && ref.stop.kind != StopKind::InsnLimit && ref.stop.pc != m.cpu.pc) {
    // (The interpreter decodes the next word before it sees its limit, so it
    // may stop at the pc the block went on to: that word's fault comes next.)
    what = "went on translated, stopped as " + std::string(stop_name(ref.stop.kind)) + " interpreted";
  } else {
    // Interpret: the interpreter runs the instruction the block left and reports it.
    what = first_difference(m.cpu, ref.cpu);
    for (std::size_t k = 0; what.empty() && k < ref.journal.size(); ++k) {
      const std::uint32_t a = ref.journal[k].address;
      if (*m.mem.host(a) != ref.stored[k]) what = differs("byte at " + hex(a), *m.mem.host(a), ref.stored[k]);
    }
  }
  if (what.empty()) return true;
  m.fault(StopKind::JitMismatch, "block " + hex(block) + ": " + what);
  m.stop.pc = m.cpu.pc = block;
  return false;
}

}  // namespace ppcsim::jit
