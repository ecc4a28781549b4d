// Building one translated block: the scan of the guest instructions, the
// budget check, the exits (chained to other blocks once they exist), the
// out-of-line paths, and the call of an interpreter handler for any
// instruction without an emitter. The per-family emitters (jit_emit_*.cpp)
// add the instructions' own code through this interface. Block's code is
// in jit_block.cpp (the build loop and entry), jit_block_exits.cpp,
// jit_block_cold.cpp, jit_block_cr.cpp (the lazy CR field), jit_block_fp.cpp
// (the FPSCR guard, the FPR copies across a loop) and jit_block_handler.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "isa.hpp"
#include "jit_allocation.hpp"
#include "jit_emitter.hpp"
#include "jit_fp_cache.hpp"
#include "jit_regcache.hpp"
#include "machine.hpp"

namespace ppcsim::jit {

inline constexpr int kMaxBlock = 64;
// The host stack's return frames of translated calls (jit_emit_call.cpp):
// the most of them kept, and the bytes of one.
inline constexpr int kReturnFrames = 1024;
inline constexpr int kReturnFrameBytes = 16;

// How translated code leaves (the value in eax at the common exit).
enum class Exit : int {
  Continue = 0,   // the budget is below kMaxBlock or the target is not translated; m.cpu.pc is where to go on
  Interpret = 1,  // run the instruction at m.cpu.pc in the interpreter
  Stopped = 2,    // a handler stopped the run (m.stop) at m.cpu.pc; not counted
  Cold = 3,       // (the dispatcher's) the block at m.cpu.pc has not run often enough to be translated
};

// Layout shared with the generated code (in Machine::translator_context, addressed from kCpu).
struct Context {
  Cpu* cpu;
  std::uint8_t* mem;
  std::int64_t left;
  const void* const* blocks;
  const void* target;
  const std::uint8_t* last_exit;  // displacement of the unpatched chain jump that exited
  Machine* machine;
  std::uint8_t flush;     // translated code was written: leave the block
  std::uint8_t reopened;  // host code opened a guarded page: leave the block (tested with flush as one word)
  // The host stack of return frames (jit_emit_call.cpp): rsp with only the
  // sentinel frame pushed, and the lowest rsp a call may push below.
  std::uintptr_t frames_base;
  std::uintptr_t frames_limit;
  std::uint32_t cr_operands[2];  // a pending CR field's compared values whose registers changed since
  // Set by a chain jump's stub for the dispatcher: the jump asks for its
  // target's version entered with this contract (jit_entry_contract.hpp), or 0.
  std::uint64_t wanted;
};

class EntryContracts;

// The host code of one guest access [start, end) and the out-of-line path a
// fault inside it resumes at (executable addresses).
struct AccessSite {
  const std::uint8_t* start;
  const std::uint8_t* end;
  const std::uint8_t* resume;
};

// What every block relies on: the executable span, the block tables, the
// register allocation, the common exit, and room for the records handlers see.
struct Environment {
  Machine& m;
  std::uint32_t lo;
  std::uint64_t span;
  const void* const* blocks;  // entry by word of the span (loads the block's kept registers), or null
  const void* const* inner;   // the same blocks' entries with their kept registers already loaded
  const Allocation& allocation;
  const std::uint8_t* exit;
  std::deque<Insn>& records;
  std::vector<AccessSite>& sites;  // in increasing address order
  bool chain;                      // jump straight between blocks (off under --jit-verify: one block per entry)
  bool check_pages;                // guest accesses test Memory's table of checked pages first
  // The versions entered with a pending CR field, or null (then none is
  // asked for: a pending field is stored before every jump it is not dead at).
  const EntryContracts* contracts = nullptr;
};

struct BlockInsn {
  Decoded d;
  std::uint32_t pc;
};

// The instructions of the block at pc: up to a branch that ends it, or up to
// the first word that cannot be run here (left to the interpreter, which
// faults exactly) or that has another register allocation. ends_in_branch
// says whether a branch ends it. A relative conditional branch without LK
// inside the span does not end it: taken, it leaves the block (a side exit
// that gives back what the block did not run); not taken, the block goes on.
struct BlockScan {
  std::uint32_t start = 0;
  BlockInsn insns[kMaxBlock];
  int count = 0;
  bool ends_in_branch = false;
};
BlockScan scan_block(const Environment& env, std::uint32_t pc);

class Block {
 public:
  // contract: 0, or a version's key: the CR field pending at entry
  // (contract_key) and/or kFpChecked (jit_entry_contract.hpp). A version
  // is entered only by chained jumps, with its allocation loaded (under
  // --jit-verify, where nothing chains, by the dispatcher, as a block).
  Block(Emitter& e, const Environment& env, const BlockScan& scan, std::uint64_t contract = 0);
  // Emits the block; returns its entry (executable address), which loads
  // the registers its allocation keeps (for a contract's version: its inner entry).
  const std::uint8_t* build();
  // The entry for blocks of the same allocation (after build).
  const std::uint8_t* inner() const { return inner_; }

  // --- for the per-family emitters ---
  Emitter& e;
  RegCache regs;
  // Write-back FPR copies: stored on every way out and before every handler
  // call; forgotten after a handler call and at the block's last branch.
  FpCache fp;
  const Environment& env;

  const Insn& insn() const { return scan_.insns[k_].d.insn; }
  InsnId id() const { return scan_.insns[k_].d.id; }
  int variant() const { return scan_.insns[k_].d.variant; }
  std::uint32_t pc() const { return scan_.insns[k_].pc; }
  std::uint32_t start() const { return scan_.start; }

  // The instruction through its interpreter handler (the default).
  void call_handler();
  // A value a CR field is computed from: a guest register, the old value of
  // one saved in Context::cr_operands, or an immediate.
  struct Operand {
    enum Kind : std::uint8_t { Guest, Saved, Imm } kind = Imm;
    std::uint32_t value = 0;  // the register, the slot or the immediate
    int host = -1;            // Guest, where placed: the host register holding it, or -1 (the Cpu struct)
  };
  static Operand guest(unsigned g) { return Operand{Operand::Guest, g}; }
  static Operand imm(std::uint32_t v) { return Operand{Operand::Imm, v}; }
  // CR field `field` is the compare of guest register a with b just
  // emitted (its host flags). Nothing is stored yet: the field is pending,
  // and stored (settle) only where something could read or observe it.
  void compared(unsigned field, bool is_signed, unsigned a, Operand b);
  // CR0 from eax (the result just written to guest register `target`)
  // when the variant records.
  void record_eax(unsigned target) { record(Xbyak::util::eax, target); }
  // The same from the host register holding the result.
  void record(const Xbyak::Reg32& result, unsigned target);
  // Whether the host flags hold a compare that a later branch or store of
  // its field may use: an emitter of an instruction keeps_flags lists may
  // change the flags only when they do not.
  bool flags_hold_compare() const { return flags_.held(); }
  // eax into guest register g.
  void result(unsigned g);
  // The CR field test of a conditional branch: the flags say "bit set" as NE.
  void test_cr_bit(unsigned field, unsigned bit);
  // For a branch after the compare that set `field`, with only
  // instructions between them whose code keeps the host flags and the CR
  // (keeps_flags; register write-back and the LR move are plain moves): the
  // condition on the compare's own flags under which CR bit `bit` of the
  // field is `value`. False otherwise (then test_cr_bit).
  bool branch_on_compare(unsigned field, unsigned bit, bool value, Cond& taken);
  // The guest access emitted from here to the end of this instruction is
  // checked by the host's page protection: a fault in it resumes at an
  // out-of-line call of the handler, which makes the exact checks and ends
  // the block after it. The register cache must not change until the
  // access instruction. Under env.check_pages eax holds the guest address
  // (at most 8 bytes are accessed from it; guest_access puts it there) and
  // rcx, rdx and the flags may change.
  // resumable = false: the block must not go on after the exact path (the
  // access made later instructions' stores too).
  void guard_access(bool resumable = true);
  // Code for after the block's usual path (where a rarely taken jump goes):
  // `body` is emitted with the out-of-line paths at the block's end, at the
  // label returned, and must end in a jump back (to a label()). It finds
  // every register and the flags as the jump left them (a pending CR field
  // is not stored first), so it must neither read the CR nor leave.
  Xbyak::Label& out_of_line(std::function<void()> body);
  // A label that lives as long as the block, for out-of-line code.
  Xbyak::Label& label() { return labels_.emplace_back(); }
  // Whether the branch n places after this one is a select (jit_select.cpp).
  bool select_ahead(int n) const { return k_ + n < scan_.count && (selects_ >> (k_ + n) & 1); }
  // The instruction n places after this one in the block (before it for n < 0), or null.
  const BlockInsn* ahead(int n) const { return k_ + n >= 0 && k_ + n < scan_.count ? &scan_.insns[k_ + n] : nullptr; }
  // A floating-point operation left its FPSCR status to a later one of this
  // block (jit_emit_float_fast.cpp): a handler call or a guarded access's
  // out-of-line path before that one writes it first (write_left_fp_status;
  // the value says how: jit_emit_float.hpp's FpStatusLeft, 0 for nothing).
  std::uint8_t fp_status_left = 0;
  // FPSCR[XX] is set and FPSCR[RN] is round to nearest here: the block's
  // guard found them so at its entry, and nothing since could change them
  // (arithmetic only ever sets XX). The host FP operations test neither.
  bool fp_known = false;
  // How many of the next FP operations were emitted with this one, as a
  // group (jit_emit_float_fast.cpp): they emit nothing themselves.
  int fp_grouped = 0;
  // An rlwinm left its source's low byte, zero-extended, in edx for the
  // indexed load at this pc to take as a scaled index (jit_emit_rotate.cpp,
  // byte_index_load), or ~0.
  std::uint32_t byte_index_for = ~0u;
  unsigned byte_index_of = 0;  // the rlwinm's RA
  unsigned byte_index_scale = 1;
  // An xor left that byte (its sources' low bytes xored) in edx already for
  // the rlwinm at this pc (jit_emit_integer.cpp), or ~0.
  std::uint32_t byte_index_in_edx = ~0u;
  // Whether the instruction being translated is one a select skips (its
  // old values are in the scratch registers).
  bool in_select() const { return select_end_ >= 0; }
  // The stores at pcs in (from, to] were made by the merged store at `from`
  // (jit_store_merge.hpp) and emit nothing.
  std::uint32_t stores_merged_from = 0, stores_merged_to = 0;
  // Whether this instruction ends the block (else a branch here is a side exit).
  bool ends_block_here() const { return k_ == scan_.count - 1 && scan_.ends_in_branch; }
  // Leaves for pc `to` after the whole block ran; chained to to's block.
  void chain_exit(std::uint64_t to);
  // A conditional jump to pc `to` after the whole block ran.
  void chain_jump(Cond when, std::uint64_t to);
  // Leaves with the target in eax: straight to its block when it has one.
  void indirect_exit();
  // A host call of pc `to`'s block (jit_emit_call.cpp): checks the budget
  // where chain_exit would, moves the registers into to's allocation, emits
  // push_frame, then the call (to the block's inner entry once it exists).
  void call_block(std::uint64_t to, const std::function<void()>& push_frame);
  // The way on to pc `to` after a host return into this block, the
  // registers in `now`: the budget is checked unless to's block checks it
  // itself (the callee ran since this block's loop head checked).
  void continue_after_return(std::uint64_t to, const Pinned& now);
  // Out of the span, or the interpreter must report the branch.
  void refer_to_interpreter(Cond when);
  // A return (jit_emit_call.cpp) takes the CR field pending at it along, or
  // stores it on each way out where the caller may see it: the field, or -1.
  int pending_field() const { return pending_.on ? static_cast<int>(pending_.field) : -1; }
  // Stores it on one way out (it stays pending for the others)...
  void store_pending();
  // ...and once every way out stored it or found it dead.
  void forget_pending() { pending_ = Pending{}; }
  // Guest words besides the block's own that its code was made from (a
  // call's continuation): the Jit covers them as its own, so that rewriting
  // them drops this code too.
  void made_from(std::uint32_t pc, int words) {
    for (int k = 0; k < words; ++k) made_from_.push_back(pc + 4 * static_cast<std::uint32_t>(k));
  }
  const std::vector<std::uint32_t>& made_from() const { return made_from_; }

 private:
  // The instruction whose compare the host flags hold (-1: compared again
  // before the first one, as a block entered with a pending field does),
  // and its field.
  struct Flags {
    static constexpr int kNone = -2;
    int k = kNone;
    int field = -1;
    bool is_signed = false;
    bool held() const { return k != kNone; }
  };
  // A CR field not stored yet: the compare of a with b.
  struct Pending {
    bool on = false;
    unsigned field = 0;
    bool is_signed = false;
    Operand a, b;
    bool in_flags = false;  // (an out-of-line path's) the host flags at the jump there hold it
  };
  struct Cold {
    enum Kind { Budget, Entry, Short, Stop, Written, Slow, Refer, Dynamic, Chain, Via, Stored, Code } kind = Budget;
    int k = 0;
    Xbyak::Label label;
    RegCache::Dirty dirty = {};
    std::uint64_t target = 0;
    JumpSite site = nullptr;
    const Insn* record = nullptr;
    const std::uint8_t* start = nullptr;  // Slow: the guarded access's code
    const std::uint8_t* end = nullptr;
    const Pinned* kept = nullptr;     // Short, Chain: the registers kept there, if not the block's
    std::uint64_t carry = 0;          // Chain: the entry contract the jump asks of its target, or 0
    std::uint8_t fp_status_left = 0;  // Slow: an FP status still to be written (Block's)
    // Slow: the block goes on after the access's instruction at `back`
    // (its cache then holding `held`) when the handler wrote no code; only
    // where neither the host flags nor a pending CR field are relied on.
    bool resumes = false;
    bool resumable = true;  // the access allows it (guard_access)
    RegCache::Dirty held = {};
    FpCache::Held fp_held;
    Xbyak::Label back;
    FpCache fp;                  // the copies where the jump here is (stored on the way out)
    Pending pending;             // where the jump here is: stored first
    Pending carried;             // Stored: the field as the jump leaves it (carried or dead there)
    std::function<void()> body;  // Code
  };
  Cold& cold(Cold::Kind kind);
  void plain_exit(std::int32_t restore, std::uint32_t to, Exit why, const Pinned* kept = nullptr);
  // carry: the entry contract asked of to's block (the stub stores the
  // field first, for the dispatcher's way), or 0.
  void unchained(JumpSite site, std::uint64_t to, const Pinned& kept, std::uint64_t carry = 0);
  // Whether a chain from this block's end to `to` must check the budget
  // for to's block (which does not check itself).
  // (from: the branch's pc.)
  bool checks_for(std::uint64_t to, std::uint64_t from) const;
  void chain_exit(std::uint64_t to, std::uint64_t from);
  // With the registers in `now`; `check`: test the budget for to's block
  // first; carry: the pending field goes on as to's entry contract (else it
  // is stored or dead there).
  void chain_from(std::uint64_t to, bool check, const Pinned& now, std::uint64_t carry = 0);
  // The entry contract under which the pending field may go on into the
  // block at `to`, or 0 (then it is stored first).
  std::uint64_t carry_to(std::uint64_t to) const;
  // The entry a chained jump to `to` goes straight to (its inner one, or
  // its version for the contract `carry`), or null while it does not exist.
  const void* chained_entry(std::uint64_t to, std::uint64_t carry) const;
  void check_budget_for(std::uint64_t to, const Pinned& now);
  std::uint64_t branch_pc() const { return scan_.insns[k_ < scan_.count ? k_ : scan_.count - 1].pc; }
  void emit_insn();
  bool keeps_flags() const;
  // Whether a jump to `to` may go straight to the loop's start with the FPR
  // copies kept (FpCache::pin): to is this block's start, the copies are in
  // their fixed registers, the CR field's state is the start's (carry: the
  // contract the pending field would go on under, else it is dead there or
  // none is pending), the FPSCR test passed at the start still holds
  // (fp_known) and no budget check or register move is due.
  bool keeps_fp_to(std::uint64_t to, std::uint64_t carry) const;
  void pin_fp_for_loop();
  // A relative branch without LK to this block's start (a loop's back edge).
  bool branches_to_start(const BlockInsn& i) const;
  // Stores the pending CR field (from the flags if they hold it, else
  // compared again from its operands; the flags hold it after).
  void settle();
  void settle(const Pending& p);
  void expect_settled() const;
  bool flags_hold_pending() const;
  // The pending field with its guest operands' host registers of now, or
  // of the allocation `there` (after a transition into it).
  Pending placed() const;
  Pending placed_in(const Pinned& there) const;
  void compare_again(const Pending& p);
  // Before the current instruction: stores the pending field where the
  // instruction could read or observe it, saves its operands the
  // instruction overwrites; true when it sets the whole field again.
  bool before_insn();
  // Whether a jump to `to` (from the branch at `from`) may leave the
  // pending field unstored: the block there sets it before anything could
  // observe it, is entered without a budget check and has the same kept registers.
  bool pending_dead_at(std::uint64_t to, std::uint64_t from);
  static bool plain_load(const Decoded& d);
  bool field_set_next(unsigned f) const;
  void emit_cold(Cold& c);
  // At the inner entry of a block whose FP operations gain from it: on to
  // the kFpChecked version unless FPSCR[XX] is set and FPSCR[RN] is 0.
  void guard_fp_status();

  // A branch at instruction k that the block goes on after (and leaves by).
  bool side_exit_at(int k) const {
    return ends_block(scan_.insns[k].d.id) && k + 1 < scan_.count && !(selects_ >> k & 1);
  }
  // Short forward branches emitted as selects (jit_select.cpp): how many
  // instructions the branch at k skips as one (0: it is a jump), and the
  // code at the branch and after the last skipped instruction.
  int skipped_by(int k) const;
  void begin_select();
  void end_select();
  // The host condition under which CR bit `bit` of a compare's field is
  // `value`, from the compare's flags (false for SO, which they lack).
  static bool compare_condition(unsigned bit, bool value, bool is_signed, Cond& taken);

  const BlockScan& scan_;
  // Each instruction's registers and those it reads, for the cache's plan.
  std::uint64_t uses_[kMaxBlock] = {};
  std::uint64_t reads_[kMaxBlock] = {};
  int seg_end_[kMaxBlock] = {};  // the end of the stretch k is in (up to a side exit, or the block's end)
  const Allocation::Budget budget_;
  const std::uint64_t contract_;  // the version's key (the CR field pending at entry, kFpChecked), or 0
  const std::uint8_t* inner_ = nullptr;
  int k_ = 0;
  Cold* guarded_ = nullptr;  // the Slow path of this instruction's access
  Flags flags_;
  Pending pending_;
  bool pending_dies_ = false;  // the current instruction is a plain load after which the field is dead
  int fused_ = -1;             // the branch that jumped on the flags (branch_on_compare)
  std::uint64_t selects_ = 0;  // bit k: the branch at k is a select
  int select_branch_ = -1, select_end_ = -1;
  bool fp_select_ = false;  // the select's skipped instructions are FPR sign moves (emitted by begin_select)
  void begin_fp_select(int n);
  // The loop's start past the pinned FPR loads (keeps_fp_to), and the FPRs
  // the block writes (dirty there after a round).
  Xbyak::Label fp_loop_;
  bool fp_loops_ = false;
  bool fp_known_at_loop_ = false;  // the FPSCR test passed before the loop's start (it holds while fp_known)
  std::uint32_t fp_written_ = 0;
  int select_operand_host_[2] = {-1, -1};  // the compared values' copies in scratch registers, or -1
  RegCache::Dirty select_saved_;  // the skipped instructions' targets and where their old values are (-1: their words)
  std::deque<Cold> cold_;
  std::deque<Xbyak::Label> labels_;
  std::vector<std::uint32_t> made_from_;
};

// The per-family emitters; each returns false for an instruction (or
// variant) it leaves to the handler, having emitted nothing.
bool emit_integer(Block& b);
bool emit_rotate(Block& b);
// An rlwinm that is a left shift by 1 to 3 without Rc: emitted as a lea,
// which keeps the host flags.
bool shift_as_lea(const Insn& insn, int variant);
// The target's host register holding guest register x for a one-source
// operation on it: in place when target is x, else x copied into it
// (from its word where taking a slot would not pay).
Xbyak::Reg32 unary_source(Block& b, unsigned target, unsigned x);
bool emit_loadstore(Block& b);
bool emit_branch(Block& b);
// For bclr/bcctr (jit_emit_branch.cpp): eax = the target in LR or CTR
// (`source`: kLrReg, kCtrReg); then its offset in the span into ecx, and
// the interpreter's turn (unrun) when it is outside.
void load_target(Block& b, unsigned source);
void check_target(Block& b);
// bl and the return through LR (jit_emit_call.cpp), after LR is set;
// checked: load_target and check_target were emitted for the return (eax
// and ecx are kept until the return).
bool emit_call(Block& b);  // false: emitted nothing (the call is a chain jump then)
void emit_return(Block& b, bool checked);
bool emit_float(Block& b);
bool emit_carry(Block& b);

// The emitter the table's translation column names (nullptr for Handler).
using FamilyEmitter = bool (*)(Block&);
FamilyEmitter family_emitter(Translation t);

}  // namespace ppcsim::jit
