// The block's build loop (build, emit_insn) and its entry: the scan of the
// guest instructions, the budget paid per stretch, each instruction through
// its family emitter or the handler call.

#include "jit_block.hpp"

#include <bit>
#include <stdexcept>

#include "insn_registers.hpp"
#include "jit_emit_float.hpp"
#include "jit_emit_loadstore.hpp"
#include "jit_entry_contract.hpp"

namespace ppcsim::jit {
namespace {

using namespace Xbyak::util;

}  // namespace

BlockScan scan_block(const Environment& env, std::uint32_t pc0) {
  BlockScan s;
  s.start = pc0;
  std::uint64_t pc = pc0;
  const std::uint64_t bound = env.allocation.bound_after(pc0);
  while (s.count < kMaxBlock && pc < bound) {
    if (pc - env.lo >= env.span || !env.m.executable(static_cast<std::uint32_t>(pc)) ||
        !env.m.executable(static_cast<std::uint32_t>(pc + 3)))
      break;
    const std::uint32_t word = Memory::from_guest<std::uint32_t>(env.m.mem.host(static_cast<std::uint32_t>(pc)));
    Decoded d;
    if (!decode(word, d)) break;
    if (ends_block(d.id)) {
      // Absolute branches and relative ones leaving the span are the
      // interpreter's to run (and to report).
      if ((d.id == b || d.id == bc) && (d.variant & kAa)) break;
      if (d.id == b || d.id == bc) {
        const std::int64_t index = static_cast<std::int64_t>((pc - env.lo) / 4) + (d.insn.branch.target >> 2);
        if (index < 0 || static_cast<std::uint64_t>(index) >= env.span / 4) break;
      }
      s.insns[s.count++] = BlockInsn{d, static_cast<std::uint32_t>(pc)};
      if (d.id == bc && !(d.variant & kLk)) {  // a side exit
        pc += 4;
        continue;
      }
      s.ends_in_branch = true;
      break;
    }
    s.insns[s.count++] = BlockInsn{d, static_cast<std::uint32_t>(pc)};
    pc += 4;
  }
  return s;
}

Block::Block(Emitter& emitter, const Environment& environment, const BlockScan& scan, std::uint64_t contract)
    : e(emitter),
      regs(emitter, environment.allocation.at(scan.start)),
      fp(emitter),
      env(environment),
      scan_(scan),
      budget_(environment.allocation.budget_at(scan.start)),
      contract_(contract) {
  for (int k = 0; k < scan.count; ++k) {
    uses_[k] = cached_use(scan.insns[k].d);
    reads_[k] = cached_reads(scan.insns[k].d);
  }
  regs.plan(uses_, reads_, scan.count);
  if (carries_field(contract)) {
    const EntryContract c = contract_of(contract);
    pending_ = Pending{true, c.field, c.is_signed, c.a, c.b};
  }
  for (int k = 0; k < scan.count; ++k)
    if (const int n = skipped_by(k); n > 0) {
      selects_ |= std::uint64_t{1} << k;
      k += n;
    }
  pin_fp_for_loop();
}

void Block::result(unsigned g) { e.mov(regs.def(g), eax); }

FamilyEmitter family_emitter(Translation t) {
  static constexpr FamilyEmitter kFamilies[] = {nullptr,     emit_integer, emit_rotate, emit_loadstore,
                                                emit_branch, emit_float,   emit_carry};
  static_assert(std::size(kFamilies) == static_cast<std::size_t>(Translation::Carry) + 1);
  return kFamilies[static_cast<std::size_t>(t)];
}

// The family emitter the table names (by Translation); the handler when
// there is none or it leaves this variant alone.
void Block::emit_insn() {
  guarded_ = nullptr;
  const bool replaces = before_insn();
  const FamilyEmitter family = family_emitter(insn_table()[id()].translation);
  // The block's last branch: every way out of it finds the Cpu struct's
  // FPRs current, but for a jump back to the loop's start keeping them.
  if (ends_block_here() && !(fp_loops_ && branches_to_start(scan_.insns[k_]))) fp.store_dirty();
  // The cache must hold the instruction's other registers at once (the
  // allocation leaves room for the words it saw; code written since may
  // need more).
  std::uint32_t others = static_cast<std::uint32_t>(cached_use(scan_.insns[k_].d));
  for (unsigned g = 0; g < 32; ++g)
    if (regs.kept(g) >= 0) others &= ~(std::uint32_t{1} << g);
  if (may_unsettle_fp_guard(id())) fp_known = false;
  const bool emitted = family && std::popcount(others) <= regs.slots() && family(*this);
  if (!emitted) {
    call_handler();
  } else if (guarded_) {
    guarded_->end = e.here();
    // The handler's flags and registers replace those of the fast path:
    // the block goes on after it only where nothing relies on the flags.
    if (!pending_.on && !flags_.held() && guarded_->resumable) {
      guarded_->resumes = true;
      guarded_->held = regs.held();
      guarded_->fp_held = fp.held();
      e.L(guarded_->back);
    }
  }
  // A load overwriting a compared register, the field set again before
  // anything could see it: the load's fault path built it from the
  // registers before the write; from here on it is dead.
  if (pending_dies_) pending_ = Pending{};
  pending_dies_ = false;
  if (replaces && emitted && flags_.k != k_)
    throw std::logic_error("translator: an instruction setting a CR field did not set it");
  // A handler call clobbers the xmm registers (it stored them first); the
  // block's last branch left on every way.
  if (!emitted)
    fp.forget();
  else if (ends_block_here())
    fp.abandon();
  const bool fused_side_exit = fused_ == k_ && !ends_block_here();
  if (flags_.k != k_ && !(emitted && (keeps_flags() || fused_side_exit))) flags_ = Flags{};
}

// Whether the code the emitters give the current instruction leaves the
// host flags and the CR as they were: moves, lea forms (addi, add, mulli by
// 3, 5 or 9) and the accesses (movbe, bswap; without movbe a halfword's
// swap is a rotate, which sets CF). With checked pages the access's guard
// tests a table. A possible fault inside is no matter: the CR is stored.
bool Block::keeps_flags() const {
  const Decoded& d = scan_.insns[k_].d;
  switch (d.id) {
    case addi:
    case addis:
    case mfspr:
    case mtspr:
      return true;
    case add:
      return !(d.variant & (kRc | kOe));
    case or_:
      return d.insn.logic.rs == d.insn.logic.rb && !(d.variant & kRc);
    case mulli:
      return d.insn.arith.si == 3 || d.insn.arith.si == 5 || d.insn.arith.si == 9;
    case rlwinm:
      return shift_as_lea(d.insn, d.variant);
    case lwz:
    case lwzx:
    case lwzu:
    case lwzux:
    case lbz:
    case lbzx:
    case lbzu:
    case lbzux:
    case stw:
    case stwx:
    case stwu:
    case stwux:
    case stb:
    case stbx:
    case stbu:
    case stbux:
      return !env.check_pages;
    case lhz:
    case lhzx:
    case lhzu:
    case lhzux:
    case lha:
    case lhax:
    case lhau:
    case lhaux:
    case sth:
    case sthx:
    case sthu:
    case sthux:
      return !env.check_pages && host_has_movbe();
    default:
      return false;
  }
}

const std::uint8_t* Block::build() {
  // Chained jumps land on the inner entry: aligned, so a hot loop's code
  // does not move with the size of the blocks made before it. A contract's
  // version is entered there only; other blocks run the nops only on the
  // way in from the dispatcher.
  const bool version = contract_ && env.chain;
  if (version) e.align(32);
  const std::uint8_t* entry = e.here();
  const int n = scan_.count;
  if (!version) {
    regs.load_pinned();
    if (n > 0 && !budget_.head) {
      // Entered from the dispatcher or the block table: check as a head would.
      e.cmp(kLeft, budget_.words);
      e.jump(Cond::L, cold(Cold::Entry).label);
    }
    e.align(32);
  }
  inner_ = e.here();
  if (n == 0) {
    settle();
    plain_exit(0, scan_.start, Exit::Interpret);
    return entry;
  }
  if (!(contract_ & kFpChecked) && fp_guard_pays(scan_)) guard_fp_status();
  // The FPR copies a loop keeps across its back edge (keeps_fp_to), which
  // jumps past their loads and the FPSCR test.
  if (fp_loops_) {
    fp.load_pinned();
    e.align(32);
    e.L(fp_loop_);
    fp.enter_loop(fp_written_);
    fp_known_at_loop_ = fp_known;
  }
  // The budget pays up front for each stretch up to a side exit (so a side
  // exit leaves with the count exact); the entry checks for the whole block,
  // a loop's head for the words to the loop's end.
  for (int k = n; k-- > 0;) seg_end_[k] = k + 1 < n && !side_exit_at(k) ? seg_end_[k + 1] : k + 1;
  const int need = budget_.loop >= 0 ? budget_.words : n;
  e.sub(kLeft, seg_end_[0]);
  if (budget_.head) {
    if (need > seg_end_[0]) e.cmp(kLeft, need - seg_end_[0]);
    e.jump(Cond::L, cold(Cold::Budget).label);
  }
  for (k_ = 0; k_ < n; ++k_) {
    // lea: the flags may still hold a compare's field.
    if (k_ > 0 && side_exit_at(k_ - 1)) e.lea(kLeft, ptr[kLeft - (seg_end_[k_] - k_)]);
    regs.at(k_);
    if (selects_ >> k_ & 1)
      begin_select();
    else if (!fp_select_ || k_ <= select_branch_ || k_ > select_end_)  // (begin_fp_select emitted those)
      emit_insn();
    if (k_ == select_end_) end_select();
  }
  if (!scan_.ends_in_branch) {
    regs.at(n);
    regs.write_back();
    chain_exit(std::uint64_t{scan_.insns[n - 1].pc} + 4);
  }
  // By index: a path may add another (Via's chain adds Short).
  for (std::size_t c = 0; c < cold_.size(); ++c) emit_cold(cold_[c]);
  return entry;
}

}  // namespace ppcsim::jit
