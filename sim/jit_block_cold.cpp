// The block's out-of-line paths, emitted after its usual path: the cold
// exits, the body of out_of_line, and a guarded access's exact path that a
// host fault resumes at.

#include "jit_block.hpp"

#include "jit_block_handler.hpp"
#include "jit_emit_float.hpp"

namespace ppcsim::jit {
namespace {

using namespace Xbyak::util;

}  // namespace

Block::Cold& Block::cold(Cold::Kind kind) {
  Cold& c = cold_.emplace_back();
  c.kind = kind;
  c.k = k_;
  c.pending = placed();
  c.fp = fp;
  return c;
}

Xbyak::Label& Block::out_of_line(std::function<void()> body) {
  Cold& c = cold(Cold::Code);
  c.pending = Pending{};  // it jumps back: the field stays pending (and its registers as they are)
  c.body = std::move(body);
  return c.label;
}

void Block::guard_access(bool resumable) {
  env.records.push_back(insn());
  Cold& c = cold(Cold::Slow);
  c.resumable = resumable;
  c.record = &env.records.back();
  c.dirty = regs.dirty();
  c.fp_status_left = fp_status_left;
  if (env.check_pages) {
    // Pages that fault too often are open to the host: an access touching
    // one (its first or last byte) takes the exact path without a fault.
    e.lea(ecx, ptr[rax + 7]);
    e.shr(ecx, Memory::kPageBits);
    e.mov(edx, eax);
    e.shr(edx, Memory::kPageBits);
    e.mov(cl, byte[kMem + rcx + Memory::kCheckedTableOffset]);
    e.or_(cl, byte[kMem + rdx + Memory::kCheckedTableOffset]);
    e.jump(Cond::NE, c.label);
  }
  c.start = e.here();
  guarded_ = &c;
}

void Block::emit_cold(Cold& c) {
  e.L(c.label);
  const std::uint8_t* resume = e.here();
  const std::uint32_t at = scan_.insns[std::min(c.k, scan_.count - 1)].pc;
  settle(c.pending);
  pending_ = Pending{};
  fp = c.fp;
  switch (c.kind) {
    case Cold::Budget:
      plain_exit(seg_end_[0], scan_.start, Exit::Continue);
      break;
    case Cold::Entry:
      plain_exit(0, scan_.start, Exit::Continue);
      break;
    case Cold::Short:
      plain_exit(0, static_cast<std::uint32_t>(c.target), Exit::Continue, c.kept);
      break;
    case Cold::Chain:
      unchained(c.site, c.target, c.kept ? *c.kept : regs.pinned(), c.carry);
      break;
    case Cold::Via:
      chain_exit(c.target, at);
      break;
    case Cold::Stored:  // as the jump would have gone, the copies stored first
      pending_ = c.carried;
      flags_ = Flags{};
      chain_from(c.target, false, regs.pinned(), c.carry);
      break;
    case Cold::Stop:
      plain_exit(seg_end_[c.k] - c.k, at, Exit::Stopped);
      break;
    case Cold::Written:
      plain_exit(seg_end_[c.k] - c.k - 1, at + 4, Exit::Continue);
      break;
    case Cold::Refer:  // the interpreter reports the bad target
      plain_exit(seg_end_[c.k] - c.k, at, Exit::Interpret);
      break;
    case Cold::Dynamic:  // eax: the target, not translated yet
      e.mov(cpu_word(offsetof(Cpu, pc)), eax);
      e.mov(eax, static_cast<std::uint32_t>(Exit::Continue));
      e.jump_to(env.exit);
      break;
    case Cold::Code:
      c.body();
      break;
    case Cold::Slow: {
      // Reached from the fault handler with the registers of the access.
      // The handler makes the exact checks (shared pages, code, faults);
      // the block ends after it, as it may have written code.
      env.sites.push_back(AccessSite{c.start, c.end, resume});
      if (c.fp_status_left) write_left_fp_status(e, c.fp_status_left);
      fp.store_dirty();  // the handler reads FPRs from the Cpu struct
      for (const auto& [g, h] : c.dirty) e.mov(gpr(g), r32(h));
      regs.store_pinned();
      e.mov(rdi, ctx_qword(offsetof(Context, machine)));
      e.mov(rsi, reinterpret_cast<std::uint64_t>(c.record));
      e.mov(edx, at);
      e.call_function(handler_function(scan_.insns[c.k]));
      regs.load_pinned();  // the exit stores them
      Xbyak::Label stopped;
      e.test(al, al);
      e.jump(Cond::E, stopped);
      if (c.resumes) {
        // No code written and no page opened for the host: back into the
        // block, with the registers the handler left (it has stored them).
        Xbyak::Label leave;
        e.cmp(ctx_word(offsetof(Context, flush)), 0);
        e.jump(Cond::NE, leave);
        for (const auto& [g, h] : c.held) e.mov(r32(h), gpr(g));
        FpCache::reload(e, c.fp_held);
        e.pcmpeqd(xmm6, xmm6);  // no FP status left: the handler call clobbered xmm6 (written above)
        e.jmp(c.back, Xbyak::CodeGenerator::T_NEAR);
        e.L(leave);
      }
      plain_exit(seg_end_[c.k] - c.k - 1, at + 4, Exit::Continue);
      e.L(stopped);
      plain_exit(seg_end_[c.k] - c.k, at, Exit::Stopped);
      break;
    }
  }
}

}  // namespace ppcsim::jit
