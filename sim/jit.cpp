#include "jit.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#include "insn_registers.hpp"
#include "jit_cr_liveness.hpp"

namespace ppcsim {

using namespace Xbyak::util;
using jit::Context;
using jit::Exit;

namespace {

constexpr std::size_t kCodeBytes = 64u << 20;
constexpr std::size_t kBlockRoom = 64u << 10;  // more than one block can take

// Callee-saved registers the entry saves; the fixed ones are among them.
const Xbyak::Reg64 kSaved[] = {rbx, rbp, r12, r13, r14, r15};

// Round to nearest, every exception masked, no flag, no flush to zero.
constexpr std::uint32_t kDefaultMxcsr = 0x1f80;

static_assert(sizeof(jit::Context) <= Machine::kTranslatorContextBytes &&
              std::is_trivially_destructible_v<jit::Context>);

// The context in the machine's room for it right before its Cpu struct, or
// `own` (taken: false) where the layout does not have it there.
jit::Context& context_in(Machine& m, jit::Context& own, bool& taken) {
  taken = reinterpret_cast<std::uintptr_t>(&m.cpu) - reinterpret_cast<std::uintptr_t>(m.translator_context) ==
          Machine::kTranslatorContextBytes;
  return taken ? *new (m.translator_context) jit::Context{} : own;
}

}  // namespace

Jit::Jit(Machine& m, std::uint32_t lo, std::uint64_t span, jit::Reference reference, unsigned translate_after)
    : m_(m),
      lo_(lo),
      span_(span),
      words_(span / 4),
      ctx_(context_in(m, own_context_, in_machine_)),
      translate_after_(reference ? 1 : std::clamp(translate_after, 1u, 255u)),
      reference_(std::move(reference)) {
  // Up to half the address space: with an executable stack the span runs
  // from the code to the top of the stack (the tables are reserved, not used).
  if (!in_machine_ || span == 0 || span > (std::uint64_t{1} << 31)) return;
  const std::size_t page = Memory::kPageSize;
  flushed_bytes_ = 2 * words_ * sizeof(void*) + 2 * words_;
  const std::size_t heat_at = (flushed_bytes_ + page - 1) & ~(page - 1);  // flush's madvise takes whole pages
  table_bytes_ = heat_at + words_;
  void* t = mmap(nullptr, table_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (t == MAP_FAILED) return;
  table_ = static_cast<const void**>(t);
  inner_ = table_ + words_;
  covered_ = reinterpret_cast<std::uint8_t*>(inner_ + words_);
  lengths_ = covered_ + words_;
  heat_ = static_cast<std::uint8_t*>(t) + heat_at;
  ctx_.cpu = &m.cpu;
  ctx_.mem = m.mem.host(0);
  ctx_.blocks = table_;
  ctx_.machine = &m;
  m.watch_stack_depth();
  usable_ = true;
}

// What translated code needs, made for the first block translated.
bool Jit::start() {
  code_ = std::make_unique<jit::CodeBuffer>(kCodeBytes);
  // Translated code leaves the access checks to the host's page protection.
  if (!code_->usable() || !m_.mem.guard_host_pages(this, &ctx_.reopened)) {
    usable_ = false;
    return false;
  }
  emitter_ = std::make_unique<jit::Emitter>(*code_);
  choose_pinned();
  emit_runtime();
  return true;
}

Jit::~Jit() {
  if (emitter_) m_.mem.unguard_host_pages();
  if (table_) munmap(table_, table_bytes_);
}

const void* Jit::resume_at(std::uintptr_t host_pc) const {
  // Sites are in increasing order: the last one starting at or before host_pc.
  const auto after = std::upper_bound(sites_.begin(), sites_.end(), host_pc, [](std::uintptr_t pc, const auto& s) {
    return pc < reinterpret_cast<std::uintptr_t>(s.start);
  });
  if (after == sites_.begin()) return nullptr;
  const jit::AccessSite& s = *(after - 1);
  return host_pc < reinterpret_cast<std::uintptr_t>(s.end) ? s.resume : nullptr;
}

// Each loop of the code keeps its own registers in host registers (found
// once, jit_allocation.*). Outside loops, the three guest registers the code
// reads or writes most often live in r9, r10, r11, by a static count over
// the executable segments. (Choosing them again later from the words
// translated so far, and retranslating every block for it, bought nothing
// measurable once loops had registers of their own, and cost adpcm-ppc's
// run 2.7 %.)
void Jit::choose_pinned() {
  unsigned uses[32] = {};
  for (const Region& r : m_.mem.regions()) {
    // An executable stack holds no code yet (trampolines come later): its
    // megabytes of zeros would only cost start-up time.
    if (!(r.flags & kExec) || (r.lo == m_.stack_lo && r.hi == m_.stack_hi)) continue;
    const std::uint64_t lo = (r.lo + 3) & ~std::uint64_t{3};
    const std::uint64_t end = std::min<std::uint64_t>(r.hi, r.lo + (std::uint64_t{4} << 20));
    if (end < lo + 4) continue;
    const jit::CodeScan scan = jit::scan_code(m_.mem, lo, (end - lo) / 4);
    jit::count_uses(scan, uses);
    allocation_.find_loops(scan);
  }
  allocation_.set_outside(jit::most_used(uses));
}

// Entry: save the callee-saved registers, load the fixed ones, jump to the
// block (whose entry loads the guest registers it keeps). Exit (the block
// has stored them): store the budget, and return the reason in eax.
void Jit::emit_runtime() {
  jit::Emitter& e = *emitter_;
  enter_ = reinterpret_cast<Enter>(const_cast<std::uint8_t*>(e.here()));
  for (const Xbyak::Reg64& r : kSaved) e.push(r);
  e.sub(rsp, 8);  // keeps calls 16-byte aligned
  // Host floating point in translated code (jit_emit_float_fast.cpp) runs
  // under the default MXCSR, whatever the host set; the host's comes back
  // at the exit, its flags included.
  e.stmxcsr(dword[rsp]);
  e.mov(dword[rsp + 4], kDefaultMxcsr);
  e.ldmxcsr(dword[rsp + 4]);
  e.mov(jit::kCpu, qword[rdi + offsetof(Context, cpu)]);  // the context is addressed from it
  // The sentinel return frame (jit_emit_call.cpp) and the frames' bounds.
  e.push(-1);
  e.push(0);
  e.mov(jit::ctx_qword(offsetof(Context, frames_base)), rsp);
  e.lea(rax, ptr[rsp - jit::kReturnFrameBytes * jit::kReturnFrames]);
  e.mov(jit::ctx_qword(offsetof(Context, frames_limit)), rax);
  e.mov(jit::kMem, jit::ctx_qword(offsetof(Context, mem)));
  e.mov(jit::kLeft, jit::ctx_qword(offsetof(Context, left)));
  e.jmp(jit::ctx_qword(offsetof(Context, target)));
  exit_ = e.here();
  e.mov(jit::ctx_qword(offsetof(Context, left)), jit::kLeft);
  e.mov(rsp, jit::ctx_qword(offsetof(Context, frames_base)));  // drops the return frames
  e.add(rsp, 16);
  e.ldmxcsr(dword[rsp]);
  e.add(rsp, 8);
  for (auto r = std::rbegin(kSaved); r != std::rend(kSaved); ++r) e.pop(*r);
  e.ret();
  runtime_end_ = e.used();
}

void Jit::flush() {
  // The kernel gives back zeroed pages, at the cost of the pages used only:
  // the tables of a span that reaches the stack are gigabytes.
  if (madvise(table_, flushed_bytes_, MADV_DONTNEED) != 0) std::memset(table_, 0, flushed_bytes_);
  emitter_->rewind(runtime_end_);
  records_.clear();
  sites_.clear();
  contracts_.clear();
  ctx_.flush = 0;
  ctx_.last_exit = nullptr;
  ctx_.wanted = 0;
}

void Jit::code_written(std::uint32_t address, unsigned size) {
  if (!emitter_) return;
  const std::uint64_t from = address, to = from + size;
  for (std::uint64_t at = from & ~std::uint64_t{3}; at < to; at += 4)
    if (at >= lo_ && at - lo_ < span_ && covered_[(at - lo_) / 4]) ctx_.flush = 1;
}

Exit Jit::run(std::int64_t& left) {
  ctx_.last_exit = nullptr;
  ctx_.wanted = 0;
  for (;;) {
    if (m_.mem.opening_asked()) open_checked_pages();
    if (ctx_.flush) flush();
    // Room for the block and the version the last jump asks for: neither
    // translation may flush the other.
    if (ctx_.wanted && emitter_->room() < 2 * kBlockRoom) flush();
    m_.watch_stack();
    if (left < kTail) return Exit::Continue;
    const std::uint64_t pc = m_.cpu.pc;
    if (pc < lo_ || pc - lo_ >= span_) return Exit::Interpret;
    const void* block = table_[(pc - lo_) / 4];
    if (!block) {
      std::uint8_t& heat = heat_[(pc - lo_) / 4];
      if (heat + 1u < translate_after_) {
        ++heat;
        return Exit::Cold;
      }
      if (!emitter_ && !start()) return Exit::Cold;
      block = translate(static_cast<std::uint32_t>(pc));
    }
    if (reference_) {
      // Nothing chains here: a block's FPSCR guard that asked for its
      // checked version (Block::build) has it entered next, as a block.
      if (ctx_.wanted) block = carried_into(static_cast<std::uint32_t>(pc), ctx_.wanted);
      const std::int64_t start = left;
      const auto translated = [&] {
        left = start;
        ctx_.flush = 0;  // set again if the block itself writes code
        const Exit e = enter(block, left);
        return jit::BlockRun{start - left, e};
      };
      Exit exit;
      if (!jit::verify_block(m_, reference_, lengths_[(pc - lo_) / 4], translated, exit)) return Exit::Stopped;
      ctx_.last_exit = nullptr;  // never chained under verification
      if (exit != Exit::Continue) return exit;
      continue;
    }
    // The chain jump that led here goes straight to the block from now on
    // (or to its version for the CR field the jump leaves pending).
    if (ctx_.last_exit)
      emitter_->patch(ctx_.last_exit,
                      ctx_.wanted ? carried_into(static_cast<std::uint32_t>(pc), ctx_.wanted) : inner_[(pc - lo_) / 4]);
    ctx_.wanted = 0;
    const Exit exit = enter(block, left);
    if (exit != Exit::Continue) return exit;
  }
}

// A page faults too often (data next to code, an executable stack): it is
// opened to the host, and translated code checks it instead. The first time,
// every block is made again with that check before any page is opened.
void Jit::open_checked_pages() {
  if (!check_pages_) {
    flush();
    check_pages_ = true;
  }
  m_.mem.open_asked_pages();
}

Exit Jit::enter(const void* block, std::int64_t& left) {
  if (ctx_.reopened) m_.mem.close_for_guest();
  ctx_.last_exit = nullptr;
  ctx_.wanted = 0;
  ctx_.left = left;
  ctx_.target = block;
  m_.mem.running_translated(true);
  const Exit exit = static_cast<Exit>(enter_(&ctx_));
  m_.mem.running_translated(false);
  left = ctx_.left;
  if (exit != Exit::Continue) ctx_.last_exit = nullptr;
  return exit;
}

jit::Environment Jit::environment() {
  return jit::Environment{m_,    lo_,      span_,  table_,      inner_,       allocation_,
                          exit_, records_, sites_, !reference_, check_pages_, reference_ ? nullptr : &contracts_};
}

// The block the jump leaving the CR field of `contract` pending goes to: the
// usual one where the field is dead there (set again before anything can
// see it, and no budget check on the way), else the contract's version.
const void* Jit::carried_into(std::uint32_t pc, std::uint64_t contract) {
  const jit::Environment env = environment();
  if (jit::carries_field(contract) && !allocation_.budget_at(pc).head &&
      jit::field_dead_at(env, pc, jit::contract_of(contract).field)) {
    contract &= jit::kFpChecked;  // the field dropped; still the FPSCR guard's version if asked
    if (!contract) return inner_[(pc - lo_) / 4];
  }
  if (const void* t = contracts_.find(pc, contract)) return t;
  return translate(pc, contract);
}

const void* Jit::translate(std::uint32_t pc, std::uint64_t contract) {
  if (emitter_->room() < kBlockRoom) flush();
  const jit::Environment env = environment();
  const jit::BlockScan scan = jit::scan_block(env, pc);
  // Its pages stay closed to the host's stores (a store into one must be seen).
  for (int k = 0; k < scan.count; ++k) m_.mem.holds_code(scan.insns[k].pc);
  jit::Block block(*emitter_, env, scan, contract);
  const std::uint8_t* entry = block.build();
  for (int k = 0; k < scan.count; ++k) covered_[(scan.insns[k].pc - lo_) / 4] = 1;
  for (const std::uint32_t w : block.made_from()) {
    m_.mem.holds_code(w);
    covered_[(w - lo_) / 4] = 1;
  }
  if (contract) {
    contracts_.add(pc, contract, entry);
    return entry;
  }
  table_[(pc - lo_) / 4] = entry;
  inner_[(pc - lo_) / 4] = block.inner();
  if (reference_) lengths_[(pc - lo_) / 4] = static_cast<std::uint8_t>(scan.count);
  return entry;
}

}  // namespace ppcsim
