#include "jit.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include "sem_branch.hpp"
#include "sem_condition.hpp"
#include "sem_float.hpp"
#include "sem_integer.hpp"
#include "sem_loadstore.hpp"
#include "sem_rotate.hpp"
#include "sem_system.hpp"

namespace ppcsim {
namespace {

// ---------------------------------------------------------------------------
// Handlers as plain functions: true = go on, false = the run stopped.
using Helper = bool (*)(Machine&, const Insn&, std::uint32_t);

#define INSN(id, mn, po, xo, form, fn)                              \
  struct H_##id {                                                   \
    template <int V>                                                \
    static bool call(Machine& m, const Insn& i, std::uint32_t pc) { \
      using R = decltype(sem::fn<V>(m, i, pc));                     \
      if constexpr (std::is_void_v<R>) {                            \
        sem::fn<V>(m, i, pc);                                       \
        return true;                                                \
      } else if constexpr (std::is_same_v<R, bool>) {               \
        return sem::fn<V>(m, i, pc);                                \
      } else {                                                      \
        return false; /* branches are never called this way */      \
      }                                                             \
    }                                                               \
  };
#include "insn_table.def"
#undef INSN

const Helper kHelpers[] = {
#define INSN(id, mn, po, xo, form, fn) &H_##id::call<0>, &H_##id::call<1>, &H_##id::call<2>, &H_##id::call<3>,
#include "insn_table.def"
#undef INSN
};

// ---------------------------------------------------------------------------
// A small x86-64 assembler: just the encodings the translator uses.
enum Reg : int { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
enum Cc : int { kO, kNo, kB, kAe, kE, kNe, kBe, kA, kS, kNs, kP, kNp, kL, kGe, kLe, kG };
enum Alu : int { kAdd = 0, kOr = 1, kAnd = 4, kSub = 5, kXor = 6, kCmp = 7 };
enum Shift : int { kRol = 0, kShl = 4, kShr = 5, kSar = 7 };

struct Mem {
  int base;
  int index = -1;
  int scale = 0;  // log2
  std::int32_t disp = 0;
};

class Asm {
 public:
  explicit Asm(std::uint8_t* p) : p_(p) {}
  std::uint8_t* here() const { return p_; }

  void u8(unsigned v) { *p_++ = static_cast<std::uint8_t>(v); }
  void u32(std::uint32_t v) {
    std::memcpy(p_, &v, 4);
    p_ += 4;
  }
  void u64(std::uint64_t v) {
    std::memcpy(p_, &v, 8);
    p_ += 8;
  }

  // opcode reg, [mem]
  void om(std::initializer_list<unsigned> op, int reg, const Mem& m, bool w = false, bool p66 = false) {
    if (p66) u8(0x66);
    const unsigned rex = 0x40 | (w << 3) | (((reg >> 3) & 1) << 2) | (m.index >= 0 ? ((m.index >> 3) & 1) << 1 : 0) |
                         ((m.base >> 3) & 1);
    if (rex != 0x40) u8(rex);
    for (unsigned o : op) u8(o);
    const int b = m.base & 7;
    const int mod = (m.disp == 0 && b != 5) ? 0 : (m.disp >= -128 && m.disp <= 127) ? 1 : 2;
    if (m.index < 0 && b != 4) {
      u8((mod << 6) | ((reg & 7) << 3) | b);
    } else {
      u8((mod << 6) | ((reg & 7) << 3) | 4);
      u8((m.scale << 6) | ((m.index < 0 ? 4 : (m.index & 7)) << 3) | b);
    }
    if (mod == 1)
      u8(static_cast<unsigned>(m.disp) & 0xff);
    else if (mod == 2)
      u32(static_cast<std::uint32_t>(m.disp));
  }
  // opcode reg, rm (both registers); only al/cl/dl are used as byte registers
  void orr(std::initializer_list<unsigned> op, int reg, int rm, bool w = false, bool p66 = false) {
    if (p66) u8(0x66);
    const unsigned rex = 0x40 | (w << 3) | (((reg >> 3) & 1) << 2) | ((rm >> 3) & 1);
    if (rex != 0x40) u8(rex);
    for (unsigned o : op) u8(o);
    u8(0xc0 | ((reg & 7) << 3) | (rm & 7));
  }

  void load(int r, const Mem& m) { om({0x8b}, r, m); }
  void load64(int r, const Mem& m) { om({0x8b}, r, m, true); }
  void store(const Mem& m, int r) { om({0x89}, r, m); }
  void store64(const Mem& m, int r) { om({0x89}, r, m, true); }
  void store8(const Mem& m, int r) { om({0x88}, r, m); }
  void store16(const Mem& m, int r) { om({0x89}, r, m, false, true); }
  void movzx8(int r, const Mem& m) { om({0x0f, 0xb6}, r, m); }
  void movzx16(int r, const Mem& m) { om({0x0f, 0xb7}, r, m); }
  void store_imm(const Mem& m, std::uint32_t v) {
    om({0xc7}, 0, m);
    u32(v);
  }
  void mov_imm(int r, std::uint32_t v) {
    if (r >= 8) u8(0x41);
    u8(0xb8 + (r & 7));
    u32(v);
  }
  void movabs(int r, std::uint64_t v) {
    u8(0x48 | ((r >> 3) & 1));
    u8(0xb8 + (r & 7));
    u64(v);
  }
  void mov_rr(int dst, int src) { orr({0x8b}, dst, src); }
  void alu_rm(Alu a, int r, const Mem& m) { om({static_cast<unsigned>(a * 8 + 3)}, r, m); }
  void alu_rr(Alu a, int dst, int src, bool w = false) { orr({static_cast<unsigned>(a * 8 + 3)}, dst, src, w); }
  void alu_ri(Alu a, int r, std::int32_t v, bool w = false) {
    if (v >= -128 && v <= 127) {
      orr({0x83}, a, r, w);
      u8(static_cast<unsigned>(v) & 0xff);
    } else {
      orr({0x81}, a, r, w);
      u32(static_cast<std::uint32_t>(v));
    }
  }
  void alu_mi(Alu a, const Mem& m, std::int32_t v) {
    if (v >= -128 && v <= 127) {
      om({0x83}, a, m);
      u8(static_cast<unsigned>(v) & 0xff);
    } else {
      om({0x81}, a, m);
      u32(static_cast<std::uint32_t>(v));
    }
  }
  void cmp_mi8(const Mem& m, unsigned v) {
    om({0x80}, kCmp, m);
    u8(v);
  }
  void or8_rm(int r, const Mem& m) { om({0x0a}, r, m); }
  void and8_rm(int r, const Mem& m) { om({0x22}, r, m); }
  void shift_ri(Shift s, int r, unsigned n, bool w = false) {
    orr({0xc1}, s, r, w);
    u8(n);
  }
  void shift_cl(Shift s, int r) { orr({0xd3}, s, r); }
  void rol16_8(int r) {
    orr({0xc1}, kRol, r, false, true);
    u8(8);
  }
  void bswap(int r) {
    if (r >= 8) u8(0x41);
    u8(0x0f);
    u8(0xc8 + (r & 7));
  }
  void movsx8_rr(int dst, int src) { orr({0x0f, 0xbe}, dst, src); }
  void movsx16_rr(int dst, int src) { orr({0x0f, 0xbf}, dst, src); }
  void setcc(Cc c, int r) { orr({0x0f, 0x90u + c}, 0, r); }
  void cmov(Cc c, int dst, int src) { orr({0x0f, 0x40u + c}, dst, src); }
  void test_rr(int a, int b) { orr({0x85}, b, a); }
  void test_ri8(int r, unsigned v) {
    orr({0xf6}, 0, r);
    u8(v);
  }
  void test_ri(int r, std::uint32_t v) {
    orr({0xf7}, 0, r);
    u32(v);
  }
  void test_mi8(const Mem& m, unsigned v) {
    om({0xf6}, 0, m);
    u8(v);
  }
  void lea64(int r, const Mem& m) { om({0x8d}, r, m, true); }
  void imul_rm(int r, const Mem& m) { om({0x0f, 0xaf}, r, m); }
  void imul_rmi(int r, const Mem& m, std::int32_t v) {
    om({0x69}, r, m);
    u32(static_cast<std::uint32_t>(v));
  }
  void not_r(int r) { orr({0xf7}, 2, r); }
  void neg_r(int r) { orr({0xf7}, 3, r); }
  void call_r(int r) { orr({0xff}, 2, r); }
  void jmp_r(int r) { orr({0xff}, 4, r); }
  void jmp_m(const Mem& m) { om({0xff}, 4, m); }
  void push(int r) {
    if (r >= 8) u8(0x41);
    u8(0x50 + (r & 7));
  }
  void pop(int r) {
    if (r >= 8) u8(0x41);
    u8(0x58 + (r & 7));
  }
  void ret() { u8(0xc3); }

  // Jumps with a 32-bit displacement; the returned site is bound later.
  std::uint8_t* jcc(Cc c) {
    u8(0x0f);
    u8(0x80 + c);
    u32(0);
    return p_ - 4;
  }
  std::uint8_t* jmp() {
    u8(0xe9);
    u32(0);
    return p_ - 4;
  }
  void jmp_to(const std::uint8_t* target) { bind(jmp(), target); }
  static void bind(std::uint8_t* site, const std::uint8_t* target) {
    const std::int32_t rel = static_cast<std::int32_t>(target - (site + 4));
    std::memcpy(site, &rel, 4);
  }

 private:
  std::uint8_t* p_;
};

// Where guest state lives, relative to rbx (the Cpu) and rbp (the context).
Mem reg(unsigned n) { return Mem{RBX, -1, 0, static_cast<std::int32_t>(offsetof(Cpu, r) + 4 * n)}; }
constexpr Mem cpu_at(std::size_t off) { return Mem{RBX, -1, 0, static_cast<std::int32_t>(off)}; }
const Mem kLrM = cpu_at(offsetof(Cpu, lr));
const Mem kCtrM = cpu_at(offsetof(Cpu, ctr));
const Mem kPcM = cpu_at(offsetof(Cpu, pc));
const Mem kSoM = cpu_at(offsetof(Cpu, so));
const Mem kCaM = cpu_at(offsetof(Cpu, ca));
Mem cr(unsigned f) { return Mem{RBX, -1, 0, static_cast<std::int32_t>(offsetof(Cpu, cr) + f)}; }
Mem ctx(std::size_t off) { return Mem{RBP, -1, 0, static_cast<std::int32_t>(off)}; }

constexpr std::size_t kCodeBytes = 64u << 20;
constexpr std::size_t kBlockRoom = 64u << 10;  // more than one block can take

bool is_branch(InsnId id) { return id == b || id == bc || id == bclr || id == bcctr; }

}  // namespace

Jit::Jit(Machine& m, std::uint32_t lo, std::uint64_t span) : m_(m), lo_(lo), span_(span), words_(span / 4) {
  if (span == 0 || span > (std::uint64_t{1} << 30)) return;
  table_bytes_ = words_ * sizeof(void*) + words_;
  void* t = mmap(nullptr, table_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (t == MAP_FAILED) return;
  void* c =
      mmap(nullptr, kCodeBytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (c == MAP_FAILED) {
    munmap(t, table_bytes_);
    return;
  }
  table_ = static_cast<void**>(t);
  covered_ = reinterpret_cast<std::uint8_t*>(table_ + words_);
  code_ = static_cast<std::uint8_t*>(c);
  code_bytes_ = kCodeBytes;
  ctx_.cpu = &m.cpu;
  ctx_.mem = m.mem.host(0);
  ctx_.pages = m.mem.page_rights();
  ctx_.table = table_;
  ctx_.machine = &m;
  choose_pinned();
  emit_runtime();
}

Jit::~Jit() {
  if (code_) munmap(code_, code_bytes_);
  if (table_) munmap(table_, table_bytes_);
}

// Entry: save the callee-saved registers, load the fixed ones, jump to the
// block. Exit: store the budget back and return the reason in eax.
// The two guest registers the code names most often live in host registers
// for the whole run (r9, r10), so values pass between blocks without memory.
void Jit::choose_pinned() {
  // A rough count is enough: the three register fields of every word of the
  // executable segments.
  unsigned uses[32] = {};
  for (const Region& r : m_.mem.regions()) {
    if (!(r.flags & kExec)) continue;
    const std::uint64_t end = std::min<std::uint64_t>(r.hi, r.lo + (std::uint64_t{4} << 20));
    for (std::uint64_t at = (r.lo + 3) & ~std::uint64_t{3}; at + 4 <= end; at += 4) {
      const std::uint32_t w = Memory::from_guest<std::uint32_t>(m_.mem.host(static_cast<std::uint32_t>(at)));
      ++uses[(w >> 21) & 31];
      ++uses[(w >> 16) & 31];
      ++uses[(w >> 11) & 31];
    }
  }
  static constexpr int kHosts[] = {R9, R10};
  for (int& h : pinned_) h = -1;
  for (int host : kHosts) {
    int best = -1;
    for (int r = 0; r < 32; ++r)
      if (pinned_[r] < 0 && uses[r] && (best < 0 || uses[r] > uses[best])) best = r;
    if (best < 0) break;
    pinned_[best] = host;
  }
}

void Jit::emit_runtime() {
  Asm a(code_);
  enter_ = reinterpret_cast<Enter>(a.here());
  for (int r : {RBX, RBP, R12, R13, R14, R15}) a.push(r);
  a.alu_ri(kSub, RSP, 8, true);  // keeps calls 16-byte aligned
  a.orr({0x8b}, RBP, RDI, true);
  a.load64(RBX, ctx(offsetof(Context, cpu)));
  a.load64(R12, ctx(offsetof(Context, mem)));
  a.load64(R13, ctx(offsetof(Context, pages)));
  a.load64(R14, ctx(offsetof(Context, left)));
  a.load64(R15, ctx(offsetof(Context, table)));
  for (int r = 0; r < 32; ++r)
    if (pinned_[r] >= 0) a.load(pinned_[r], reg(static_cast<unsigned>(r)));
  a.jmp_m(ctx(offsetof(Context, target)));
  exit_ = a.here();
  for (int r = 0; r < 32; ++r)
    if (pinned_[r] >= 0) a.store(reg(static_cast<unsigned>(r)), pinned_[r]);
  a.store64(ctx(offsetof(Context, left)), R14);
  a.alu_ri(kAdd, RSP, 8, true);
  for (int r : {R15, R14, R13, R12, RBP, RBX}) a.pop(r);
  a.ret();
  runtime_end_ = code_used_ = static_cast<std::size_t>(a.here() - code_);
}

void Jit::flush() {
  std::memset(table_, 0, table_bytes_);
  code_used_ = runtime_end_;
  insns_.clear();
  ctx_.flush = 0;
  ctx_.last_exit = nullptr;
}

void Jit::code_written(std::uint32_t address, unsigned size) {
  if (!code_) return;
  const std::uint64_t from = address, to = from + size;
  for (std::uint64_t at = from & ~std::uint64_t{3}; at < to; at += 4)
    if (at >= lo_ && at - lo_ < span_ && covered_[(at - lo_) / 4]) ctx_.flush = 1;
}

Jit::Exit Jit::run(std::int64_t& left) {
  ctx_.last_exit = nullptr;
  for (;;) {
    if (ctx_.flush) flush();
    if (left < kMaxBlock) return Exit::Continue;
    const std::uint64_t pc = m_.cpu.pc;
    if (pc < lo_ || pc - lo_ >= span_) return Exit::Interpret;
    void* block = table_[(pc - lo_) / 4];
    if (!block) block = translate(static_cast<std::uint32_t>(pc));
    // The chain jump that led here goes straight to the block from now on.
    if (ctx_.last_exit) Asm::bind(ctx_.last_exit, static_cast<std::uint8_t*>(block));
    ctx_.last_exit = nullptr;
    ctx_.left = left;
    ctx_.target = block;
    const int reason = enter_(&ctx_);
    left = ctx_.left;
    if (reason != static_cast<int>(Exit::Continue)) {
      ctx_.last_exit = nullptr;
      return static_cast<Exit>(reason);
    }
  }
}

void* Jit::translate(std::uint32_t pc0) {
  if (code_bytes_ - code_used_ < kBlockRoom) flush();

  // The instructions of the block: up to a branch, or up to the first word
  // that cannot be run here (left to the interpreter, which faults exactly).
  struct Item {
    Decoded d;
    std::uint32_t pc;
  };
  Item items[kMaxBlock];
  int n = 0;
  bool ends_in_branch = false;
  std::uint64_t pc = pc0;
  while (n < kMaxBlock) {
    if (pc - lo_ >= span_ || !m_.executable(static_cast<std::uint32_t>(pc)) ||
        !m_.executable(static_cast<std::uint32_t>(pc + 3)))
      break;
    const std::uint32_t word = Memory::from_guest<std::uint32_t>(m_.mem.host(static_cast<std::uint32_t>(pc)));
    Decoded d;
    if (!decode(word, d)) break;
    if (is_branch(d.id)) {
      bool ok = true;
      if ((d.id == b || d.id == bc) && (d.variant & kAa)) ok = false;
      if (d.id == b || d.id == bc) {
        const std::int64_t index = static_cast<std::int64_t>((pc - lo_) / 4) + (d.insn.imm >> 2);
        if (index < 0 || static_cast<std::uint64_t>(index) >= words_) ok = false;
      }
      if (!ok) break;
      items[n++] = Item{d, static_cast<std::uint32_t>(pc)};
      ends_in_branch = true;
      break;
    }
    items[n++] = Item{d, static_cast<std::uint32_t>(pc)};
    pc += 4;
  }

  Asm a(code_ + code_used_);
  std::uint8_t* const entry = a.here();
  auto plain_exit = [&](std::int32_t restore, std::uint32_t to, Exit why) {
    if (restore) a.alu_ri(kAdd, R14, restore, true);
    a.store_imm(kPcM, to);
    a.mov_imm(RAX, static_cast<std::uint32_t>(why));
    a.jmp_to(exit_);
  };
  // The way out for a jump whose displacement is at rel, to the pc `to` in
  // the span: the dispatcher makes the jump go straight to to's block.
  auto unchained = [&](std::uint8_t* rel, std::uint64_t to) {
    a.store_imm(kPcM, static_cast<std::uint32_t>(to));
    a.movabs(RAX, reinterpret_cast<std::uint64_t>(rel));
    a.store64(ctx(offsetof(Context, last_exit)), RAX);
    a.mov_imm(RAX, static_cast<std::uint32_t>(Exit::Continue));
    a.jmp_to(exit_);
  };
  // Leaves for a known pc after the whole block ran; jumps straight to the
  // target's block once there is one.
  auto chain_exit = [&](std::uint64_t to) {
    if (to - lo_ < span_) {
      if (void* t = table_[(to - lo_) / 4]) {
        a.jmp_to(static_cast<std::uint8_t*>(t));
        return;
      }
      std::uint8_t* rel = a.jmp();
      Asm::bind(rel, a.here());
      unchained(rel, to);
      return;
    }
    plain_exit(0, static_cast<std::uint32_t>(to), Exit::Continue);
  };

  if (n == 0) {
    plain_exit(0, pc0, Exit::Interpret);
    code_used_ = static_cast<std::size_t>(a.here() - code_);
    table_[(pc0 - lo_) / 4] = entry;
    return entry;
  }

  // Guest registers used in the block are kept in host registers from their
  // first use up to the block's branch, a helper call or an exit, where the
  // changed ones are stored back. rax, rcx, rdx are scratch.
  static constexpr int kCacheRegs[] = {RSI, RDI, R8};
  // r11 holds the CR field the last native compare wrote (cr_held), so a
  // branch on it need not wait for the byte just stored.
  int cr_held = -1;
  constexpr int kCached = static_cast<int>(std::size(kCacheRegs));
  struct Slot {
    int guest = -1;
    bool dirty = false;
    unsigned used = 0;
  };
  Slot slots[kCached];
  unsigned clock = 0;
  using Snapshot = std::vector<std::pair<int, int>>;  // dirty (guest, host) pairs
  auto find = [&](unsigned g) {
    for (int s = 0; s < kCached; ++s)
      if (slots[s].guest == static_cast<int>(g)) return s;
    return -1;
  };
  auto take = [&]() {  // a free slot, or the least recently used one, stored back
    int best = 0;
    for (int s = 0; s < kCached; ++s) {
      if (slots[s].guest < 0) return s;
      if (slots[s].used < slots[best].used) best = s;
    }
    if (slots[best].dirty) a.store(reg(static_cast<unsigned>(slots[best].guest)), kCacheRegs[best]);
    slots[best] = Slot{};
    return best;
  };
  auto use = [&](unsigned g) {  // host register holding guest register g
    if (g < 32 && pinned_[g] >= 0) return pinned_[g];
    int s = find(g);
    if (s < 0) {
      s = take();
      a.load(kCacheRegs[s], reg(g));
      slots[s].guest = static_cast<int>(g);
    }
    slots[s].used = ++clock;
    return kCacheRegs[s];
  };
  auto def = [&](unsigned g) {  // host register to write guest register g into
    if (g < 32 && pinned_[g] >= 0) return pinned_[g];
    int s = find(g);
    if (s < 0) {
      s = take();
      slots[s].guest = static_cast<int>(g);
    }
    slots[s].used = ++clock;
    slots[s].dirty = true;
    return kCacheRegs[s];
  };
  auto snapshot = [&]() {
    Snapshot v;
    for (int s = 0; s < kCached; ++s)
      if (slots[s].dirty) v.emplace_back(slots[s].guest, kCacheRegs[s]);
    return v;
  };
  auto write_back = [&]() {
    for (int s = 0; s < kCached; ++s)
      if (slots[s].dirty) {
        a.store(reg(static_cast<unsigned>(slots[s].guest)), kCacheRegs[s]);
        slots[s].dirty = false;
      }
  };
  auto forget = [&]() {
    for (Slot& s : slots) s = Slot{};
  };
  // Handlers see and change the Cpu struct: pinned registers go there
  // before a call and come back after it.
  auto store_pinned = [&]() {
    for (int r = 0; r < 32; ++r)
      if (pinned_[r] >= 0) a.store(reg(static_cast<unsigned>(r)), pinned_[r]);
  };
  auto load_pinned = [&]() {
    for (int r = 0; r < 32; ++r)
      if (pinned_[r] >= 0) a.load(pinned_[r], reg(static_cast<unsigned>(r)));
  };

  // Out-of-line paths, emitted after the block's straight-line code.
  struct Cold {
    enum Kind { Budget, Stop, Written, Slow, Refer, Dynamic, Chain } kind;
    std::uint8_t* site;
    int k;
    const Insn* insn = nullptr;
    Helper helper = nullptr;
    Snapshot dirty = {};
    std::uint64_t target = 0;
  };
  std::vector<Cold> cold;

  a.alu_ri(kCmp, R14, n, true);
  cold.push_back({Cold::Budget, a.jcc(kL), 0});
  a.alu_ri(kSub, R14, n, true);

  auto cr_field = [&](unsigned f, bool is_signed) {  // from the flags of a compare
    a.mov_imm(RCX, 4);
    a.mov_imm(RDX, 8);
    a.cmov(is_signed ? kL : kB, RCX, RDX);
    a.mov_imm(RDX, 2);
    a.cmov(kE, RCX, RDX);
    a.or8_rm(RCX, kSoM);
    a.store8(cr(f), RCX);
    a.mov_rr(R11, RCX);
    cr_held = static_cast<int>(f);
  };
  auto record = [&](int v) {  // CR0 from the result in eax
    if (v & kRc) {
      a.test_rr(RAX, RAX);
      cr_field(0, true);
    }
  };
  auto result = [&](unsigned g) { a.mov_rr(def(g), RAX); };
  auto effective_address = [&](const Insn& i, bool indexed) {
    if (indexed) {
      if (i.a == kZeroReg) {
        a.mov_rr(RAX, use(i.b));
      } else {
        a.mov_rr(RAX, use(i.a));
        a.alu_rr(kAdd, RAX, use(i.b));
      }
    } else if (i.a == kZeroReg) {
      a.mov_imm(RAX, static_cast<std::uint32_t>(i.imm));
    } else {
      a.mov_rr(RAX, use(i.a));
      if (i.imm) a.alu_ri(kAdd, RAX, i.imm);
    }
  };
  // The interpreter's page-rights test for [eax, eax + size); jumps to the
  // returned site when it fails.
  auto rights_check = [&](unsigned size, unsigned right) {
    a.mov_rr(RCX, RAX);
    a.shift_ri(kShr, RCX, Memory::kPageBits);
    if (size == 1) {
      a.test_mi8(Mem{R13, RCX}, right);
    } else {
      a.lea64(RDX, Mem{RAX, -1, 0, static_cast<std::int32_t>(size - 1)});
      a.shift_ri(kShr, RDX, Memory::kPageBits, true);
      a.movzx8(RCX, Mem{R13, RCX});
      a.and8_rm(RCX, Mem{R13, RDX});
      a.test_ri8(RCX, right);
    }
    return a.jcc(kE);
  };
  const Mem guest{R12, RAX};

  for (int k = 0; k < n; ++k) {
    const Insn& i = items[k].d.insn;
    const InsnId id = items[k].d.id;
    const int v = items[k].d.variant;
    const std::uint32_t at = items[k].pc;
    const Helper helper = kHelpers[dispatch_index(id, v)];
    auto via_helper = [&] {
      write_back();
      forget();
      store_pinned();
      insns_.push_back(i);
      a.load64(RDI, ctx(offsetof(Context, machine)));
      a.movabs(RSI, reinterpret_cast<std::uint64_t>(&insns_.back()));
      a.mov_imm(RDX, at);
      a.movabs(RAX, reinterpret_cast<std::uint64_t>(helper));
      a.call_r(RAX);
      load_pinned();
      cr_held = -1;  // r11 is gone, and the handler may have changed CR
      a.test_ri8(RAX, 0xff);
      cold.push_back({Cold::Stop, a.jcc(kE), k});
      a.cmp_mi8(ctx(offsetof(Context, flush)), 0);
      cold.push_back({Cold::Written, a.jcc(kNe), k});
    };
    auto logical = [&](auto body) {
      a.mov_rr(RAX, use(i.a));
      body();
      result(i.d);
      record(v);
    };
    auto slow_path = [&](std::uint8_t* site) {
      insns_.push_back(i);
      cold.push_back({Cold::Slow, site, k, &insns_.back(), helper, snapshot()});
    };
    auto load = [&](unsigned size, bool sign, bool update) {
      effective_address(i, v & sem::kIndexed);
      slow_path(rights_check(size, kRead));
      if (size == 4) {
        a.load(RCX, guest);
        a.bswap(RCX);
      } else if (size == 2) {
        a.movzx16(RCX, guest);
        a.rol16_8(RCX);
        if (sign) a.movsx16_rr(RCX, RCX);
      } else {
        a.movzx8(RCX, guest);
      }
      a.mov_rr(def(i.d), RCX);
      if (update) result(i.a);
    };
    auto store = [&](unsigned size, bool update) {
      effective_address(i, v & sem::kIndexed);
      slow_path(rights_check(size, kWrite));
      a.mov_rr(RCX, use(i.d));
      if (size == 4) {
        a.bswap(RCX);
        a.store(guest, RCX);
      } else if (size == 2) {
        a.rol16_8(RCX);
        a.store16(guest, RCX);
      } else {
        a.store8(guest, RCX);
      }
      if (update) result(i.a);
    };
    // bc/bclr/bcctr: the jumps to the not-taken path.
    auto conditions = [&](bool uses_ctr) {
      std::vector<std::uint8_t*> not_taken;
      const unsigned bo = i.d;
      if (uses_ctr && !(bo & 4)) {
        a.alu_mi(kSub, kCtrM, 1);
        not_taken.push_back(a.jcc((bo & 2) ? kNe : kE));
      }
      if (!(bo & 16)) {
        if (cr_held == i.a)
          a.test_ri8(R11, i.b);
        else
          a.test_mi8(cr(i.a), i.b);
        not_taken.push_back(a.jcc((bo & 8) ? kE : kNe));
      }
      return not_taken;
    };
    auto indirect = [&](const Mem& source, bool uses_ctr) {
      a.load(RAX, source);
      a.alu_ri(kAnd, RAX, ~3);
      a.mov_rr(RCX, RAX);
      a.alu_ri(kSub, RCX, static_cast<std::int32_t>(lo_));
      a.alu_ri(kCmp, RCX, static_cast<std::int32_t>(span_));
      cold.push_back({Cold::Refer, a.jcc(kAe), k});
      if (v & kLk) a.store_imm(kLrM, at + 4);
      const auto not_taken = conditions(uses_ctr);
      a.load64(RDX, Mem{R15, RCX, 1});
      a.orr({0x85}, RDX, RDX, true);  // test rdx, rdx
      cold.push_back({Cold::Dynamic, a.jcc(kE), k});
      a.jmp_r(RDX);
      if (!not_taken.empty()) {
        for (std::uint8_t* s : not_taken) Asm::bind(s, a.here());
        chain_exit(std::uint64_t{at} + 4);
      }
    };

    switch (id) {
      case addi:
      case addis:
        if (i.a == kZeroReg) {
          a.mov_imm(def(i.d), static_cast<std::uint32_t>(i.imm));
        } else {
          a.mov_rr(RAX, use(i.a));
          if (i.imm) a.alu_ri(kAdd, RAX, i.imm);
          result(i.d);
        }
        break;
      case add:
      case subf:
      case neg:
        if (v & kOe) {
          via_helper();
          break;
        }
        if (id == add) {
          a.mov_rr(RAX, use(i.a));
          a.alu_rr(kAdd, RAX, use(i.b));
        } else if (id == subf) {
          a.mov_rr(RAX, use(i.b));
          a.alu_rr(kSub, RAX, use(i.a));
        } else {
          a.mov_rr(RAX, use(i.a));
          a.neg_r(RAX);
        }
        result(i.d);
        record(v);
        break;
      case mullw:
        if (v & kOe) {
          via_helper();
          break;
        }
        a.mov_rr(RAX, use(i.a));
        a.orr({0x0f, 0xaf}, RAX, use(i.b));  // imul eax, r32
        result(i.d);
        record(v);
        break;
      case mulli:
        a.orr({0x69}, RAX, use(i.a));  // imul eax, r32, imm32
        a.u32(static_cast<std::uint32_t>(i.imm));
        result(i.d);
        break;
      case and_:
        logical([&] { a.alu_rr(kAnd, RAX, use(i.b)); });
        break;
      case or_:
        logical([&] {
          if (i.a != i.b) a.alu_rr(kOr, RAX, use(i.b));
        });
        break;
      case xor_:
        logical([&] { a.alu_rr(kXor, RAX, use(i.b)); });
        break;
      case nor:
        logical([&] {
          a.alu_rr(kOr, RAX, use(i.b));
          a.not_r(RAX);
        });
        break;
      case nand:
        logical([&] {
          a.alu_rr(kAnd, RAX, use(i.b));
          a.not_r(RAX);
        });
        break;
      case eqv:
        logical([&] {
          a.alu_rr(kXor, RAX, use(i.b));
          a.not_r(RAX);
        });
        break;
      case andc:
        logical([&] {
          a.mov_rr(RCX, use(i.b));
          a.not_r(RCX);
          a.alu_rr(kAnd, RAX, RCX);
        });
        break;
      case orc:
        logical([&] {
          a.mov_rr(RCX, use(i.b));
          a.not_r(RCX);
          a.alu_rr(kOr, RAX, RCX);
        });
        break;
      case extsb:
        logical([&] { a.movsx8_rr(RAX, RAX); });
        break;
      case extsh:
        logical([&] { a.movsx16_rr(RAX, RAX); });
        break;
      case ori:
      case oris:
      case xori:
      case xoris:
        a.mov_rr(RAX, use(i.a));
        if (i.imm) a.alu_ri((id == ori || id == oris) ? kOr : kXor, RAX, i.imm);
        result(i.d);
        break;
      case andi_rc:
      case andis_rc:
        a.mov_rr(RAX, use(i.a));
        a.alu_ri(kAnd, RAX, i.imm);
        result(i.d);
        record(kRc);
        break;
      case rlwinm:
        a.mov_rr(RAX, use(i.a));
        if (i.b & 31) a.shift_ri(kRol, RAX, i.b & 31);
        if (i.imm != -1) a.alu_ri(kAnd, RAX, i.imm);
        result(i.d);
        record(v);
        break;
      case rlwnm:
        a.mov_rr(RCX, use(i.b));
        a.mov_rr(RAX, use(i.a));
        a.shift_cl(kRol, RAX);
        if (i.imm != -1) a.alu_ri(kAnd, RAX, i.imm);
        result(i.d);
        record(v);
        break;
      case rlwimi:
        a.mov_rr(RAX, use(i.a));
        if (i.b & 31) a.shift_ri(kRol, RAX, i.b & 31);
        a.alu_ri(kAnd, RAX, i.imm);
        a.mov_rr(RCX, use(i.d));
        a.alu_ri(kAnd, RCX, ~i.imm);
        a.alu_rr(kOr, RAX, RCX);
        result(i.d);
        record(v);
        break;
      case slw:
      case srw:
        a.mov_rr(RCX, use(i.b));
        a.mov_rr(RAX, use(i.a));
        a.alu_rr(kXor, RDX, RDX);
        a.shift_cl(id == slw ? kShl : kShr, RAX);
        a.test_ri8(RCX, 32);
        a.cmov(kNe, RAX, RDX);
        result(i.d);
        record(v);
        break;
      case srawi: {
        const unsigned sh = i.b & 31;
        a.mov_rr(RAX, use(i.a));
        if (sh == 0) {
          a.om({0xc6}, 0, kCaM);
          a.u8(0);
        } else {
          // CA: negative and a one bit shifted out.
          a.mov_rr(RCX, RAX);
          a.shift_ri(kSar, RCX, 31);
          a.alu_rr(kAnd, RCX, RAX);
          a.test_ri(RCX, (1u << sh) - 1);
          a.setcc(kNe, RCX);
          a.store8(kCaM, RCX);
          a.shift_ri(kSar, RAX, sh);
        }
        result(i.d);
        record(v);
        break;
      }
      case cmp:
      case cmpl: {
        const int ra = use(i.a);
        a.alu_rr(kCmp, ra, use(i.b));
        cr_field(i.d, id == cmp);
        break;
      }
      case cmpi:
      case cmpli:
        a.alu_ri(kCmp, use(i.a), i.imm);
        cr_field(i.d, id == cmpi);
        break;
      case lwz:
      case lwzx:
        load(4, false, false);
        break;
      case lwzu:
      case lwzux:
        load(4, false, true);
        break;
      case lbz:
      case lbzx:
        load(1, false, false);
        break;
      case lbzu:
      case lbzux:
        load(1, false, true);
        break;
      case lhz:
      case lhzx:
        load(2, false, false);
        break;
      case lhzu:
      case lhzux:
        load(2, false, true);
        break;
      case lha:
      case lhax:
        load(2, true, false);
        break;
      case lhau:
      case lhaux:
        load(2, true, true);
        break;
      case stw:
      case stwx:
        store(4, false);
        break;
      case stwu:
      case stwux:
        store(4, true);
        break;
      case stb:
      case stbx:
        store(1, false);
        break;
      case stbu:
      case stbux:
        store(1, true);
        break;
      case sth:
      case sthx:
        store(2, false);
        break;
      case sthu:
      case sthux:
        store(2, true);
        break;
      case mfspr:
        if (v == kSprLr || v == kSprCtr) {
          a.load(RAX, v == kSprLr ? kLrM : kCtrM);
          result(i.d);
        } else {
          via_helper();
        }
        break;
      case mtspr:
        if (v == kSprLr || v == kSprCtr) {
          a.store(v == kSprLr ? kLrM : kCtrM, use(i.d));
        } else {
          via_helper();
        }
        break;
      case b:
        write_back();
        if (v & kLk) a.store_imm(kLrM, at + 4);
        chain_exit(std::uint64_t{at} + static_cast<std::uint64_t>(static_cast<std::int64_t>(i.imm)));
        break;
      case bc: {
        write_back();
        if (v & kLk) a.store_imm(kLrM, at + 4);  // taken or not
        const unsigned bo = i.d;
        const std::uint64_t target = std::uint64_t{at} + static_cast<std::uint64_t>(static_cast<std::int64_t>(i.imm));
        if (((bo & 4) == 0) != ((bo & 16) == 0)) {
          // One test: a conditional jump to the target, then the way on.
          Cc taken;
          if (!(bo & 4)) {
            a.alu_mi(kSub, kCtrM, 1);
            taken = (bo & 2) ? kE : kNe;
          } else {
            if (cr_held == i.a)
              a.test_ri8(R11, i.b);
            else
              a.test_mi8(cr(i.a), i.b);
            taken = (bo & 8) ? kNe : kE;
          }
          std::uint8_t* rel = a.jcc(taken);
          if (void* t = table_[(target - lo_) / 4])
            Asm::bind(rel, static_cast<std::uint8_t*>(t));
          else
            cold.push_back({Cold::Chain, rel, k, nullptr, nullptr, {}, target});
          chain_exit(std::uint64_t{at} + 4);
          break;
        }
        const auto not_taken = conditions(true);
        chain_exit(std::uint64_t{at} + static_cast<std::uint64_t>(static_cast<std::int64_t>(i.imm)));
        if (!not_taken.empty()) {
          for (std::uint8_t* s : not_taken) Asm::bind(s, a.here());
          chain_exit(std::uint64_t{at} + 4);
        }
        break;
      }
      case bclr:
        write_back();
        indirect(kLrM, true);
        break;
      case bcctr:
        write_back();
        indirect(kCtrM, false);
        break;
      default:
        via_helper();
        break;
    }
  }
  if (!ends_in_branch) {
    write_back();
    chain_exit(pc);
  }

  for (const Cold& c : cold) {
    Asm::bind(c.site, a.here());
    const std::uint32_t at = items[c.k].pc;
    switch (c.kind) {
      case Cold::Budget:
        plain_exit(0, pc0, Exit::Continue);
        break;
      case Cold::Chain:
        unchained(c.site, c.target);
        break;
      case Cold::Stop:
        plain_exit(n - c.k, at, Exit::Stopped);
        break;
      case Cold::Written:
        plain_exit(n - c.k - 1, at + 4, Exit::Continue);
        break;
      case Cold::Refer:  // the interpreter reports the bad target
        plain_exit(n - c.k, at, Exit::Interpret);
        break;
      case Cold::Dynamic:  // eax: the target, not translated yet
        a.store(kPcM, RAX);
        a.mov_imm(RAX, static_cast<std::uint32_t>(Exit::Continue));
        a.jmp_to(exit_);
        break;
      case Cold::Slow: {
        // The handler makes the exact checks (shared pages, code, faults);
        // the block ends after it, as it may have written code.
        for (const auto& [g, h] : c.dirty) a.store(reg(static_cast<unsigned>(g)), h);
        store_pinned();
        a.load64(RDI, ctx(offsetof(Context, machine)));
        a.movabs(RSI, reinterpret_cast<std::uint64_t>(c.insn));
        a.mov_imm(RDX, at);
        a.movabs(RAX, reinterpret_cast<std::uint64_t>(c.helper));
        a.call_r(RAX);
        load_pinned();  // the exit stores them
        a.test_ri8(RAX, 0xff);
        std::uint8_t* stopped = a.jcc(kE);
        plain_exit(n - c.k - 1, at + 4, Exit::Continue);
        Asm::bind(stopped, a.here());
        plain_exit(n - c.k, at, Exit::Stopped);
        break;
      }
    }
  }

  code_used_ = static_cast<std::size_t>(a.here() - code_);
  for (int k = 0; k < n; ++k) covered_[(items[k].pc - lo_) / 4] = 1;
  table_[(pc0 - lo_) / 4] = entry;
  return entry;
}

}  // namespace ppcsim
