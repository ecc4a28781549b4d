// The interpreter's dispatch loop: direct-threaded, over decode-once
// records. A template over whether it counts instructions per row, made in
// two files: interpreter.cpp the plain loop (-O3, the hot one) and
// interpreter_counting.cpp the counting one for --stats (-O1: a diagnostic,
// and at -O3 a third of the simulator's longest compile).
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <type_traits>

#include "isa.hpp"
#include "machine.hpp"
#include "sem_branch.hpp"
#include "sem_condition.hpp"
#include "sem_float.hpp"
#include "sem_integer.hpp"
#include "sem_loadstore.hpp"
#include "sem_rotate.hpp"
#include "sem_system.hpp"

namespace ppcsim::interp {

// One decoded record per word of the executable span, plus a sentinel past
// its end. The memory comes zeroed from the kernel, and zero means "not yet
// decoded", so nothing is filled up front however large the code is.
class CodeCache final : public CodeWatcher {
 public:
  explicit CodeCache(const Machine& m) : lo_(m.code_lo & ~3u), words_((m.code_hi - lo_ + 3) / 4) {
    bytes_ = (words_ + 1) * sizeof(Insn);
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw LoadError("cannot allocate the decoded-code cache");
    entries_ = static_cast<Insn*>(p);
  }
  ~CodeCache() { munmap(entries_, bytes_); }
  CodeCache(const CodeCache&) = delete;
  CodeCache& operator=(const CodeCache&) = delete;

  Insn* base() const { return entries_; }
  std::uint32_t lo() const { return lo_; }
  std::uint64_t span() const { return words_ * 4; }

  void code_written(std::uint32_t address, unsigned size) override {
    const std::uint64_t from = address, to = std::uint64_t{address} + size;
    for (std::uint64_t a = from & ~std::uint64_t{3}; a < to; a += 4)
      if (a >= lo_ && a - lo_ < span()) entries_[(a - lo_) / 4] = Insn{};
  }

 private:
  std::uint32_t lo_;
  std::uint64_t words_;
  std::size_t bytes_ = 0;
  Insn* entries_ = nullptr;
};

constexpr std::uint64_t kSpaceWords = std::uint64_t{1} << 30;  // words of the 32-bit address space

// Runs one handler and says where execution goes: the next record, a branch
// target, or nullptr when the handler stopped the run.
template <class F>
[[gnu::always_inline]] inline Insn* step(Machine& m, Insn* ip, Insn* base, std::uint32_t lo, std::uint64_t span,
                                         F&& f) {
  using R = decltype(f());
  if constexpr (std::is_void_v<R>) {
    f();
    return ip + 1;
  } else if constexpr (std::is_same_v<R, bool>) {
    return f() ? ip + 1 : nullptr;
  } else if constexpr (std::is_same_v<R, sem::Relative>) {
    // Record arithmetic: no pc to compute, and a branch on the outcome, which
    // the host predicts (a select would make the next record wait for CTR/CR).
    if (!f().taken) return ip + 1;
    // Addresses wrap at 2^32, so the word index wraps at 2^30.
    const std::uint64_t index = static_cast<std::uint64_t>((ip - base) + (ip->branch.target >> 2)) & (kSpaceWords - 1);
    if (index >= span / 4) [[unlikely]] {
      m.fault_at(StopKind::ExecOutside, lo + static_cast<std::uint32_t>(index * 4));
      return nullptr;
    }
    return base + index;
  } else {
    const std::uint32_t target = f();
    const std::uint32_t off = target - lo;
    if (off >= span) [[unlikely]] {
      // Going on to the next word out of the code is falling through: the
      // branch completes and the fault is at the next word, as when translated.
      if (off == static_cast<std::uint32_t>((ip - base + 1) * 4)) return ip + 1;
      m.fault_at(StopKind::ExecOutside, target);
      return nullptr;
    }
    return base + off / 4;
  }
}

// A stop at an sc that completed it: the exit, or a system call to serve.
inline bool completes(StopKind k) { return k == StopKind::Exit || k == StopKind::SystemCall; }

// Runs at most budget instructions from m.cpu.pc; what is left of it.
template <bool kCount>
std::int64_t interpret(Machine& m, CodeCache& cache, std::int64_t budget, std::uint64_t* counts) {
#define PPC_OFFSET(id, v) static_cast<std::int32_t>((const char*)&&L_##id##_##v - (const char*)&&decode_entry)
  static const std::int32_t offsets[] = {
#define INSN(id, mn, po, xo, form, fn, ...) PPC_OFFSET(id, 0), PPC_OFFSET(id, 1), PPC_OFFSET(id, 2), PPC_OFFSET(id, 3),
#include "insn_table.def"
#undef INSN
  };
#undef PPC_OFFSET

  Insn* const base = cache.base();
  const std::uint32_t lo = cache.lo();
  const std::uint64_t span = cache.span();
  std::int64_t left = budget;
  Insn* ip = base + (m.cpu.pc - lo) / 4;
  Insn* at = ip;

#define PPC_PC(p) (lo + static_cast<std::uint32_t>((p)-base) * 4)
#define PPC_DISPATCH() goto*((const char*)&&decode_entry + ip->handler)

  PPC_DISPATCH();

decode_entry : {
  // Falling through 0xfffffffc goes on at 0 when the code spans the whole space.
  if (static_cast<std::uint64_t>(ip - base) == kSpaceWords) {
    ip = base;
    PPC_DISPATCH();
  }
  const std::uint32_t pc = PPC_PC(ip);
  if (static_cast<std::uint64_t>(ip - base) * 4 >= span || !m.executable(pc) || !m.executable(pc + 3)) {
    m.fault_at(StopKind::ExecOutside, pc);
    m.stop.has_insn = false;
    m.stop.pc = pc;
    return left;
  }
  const std::uint32_t word = Memory::from_guest<std::uint32_t>(m.mem.host(pc));
  Decoded d;
  if (!decode(word, d)) {
    m.fault(StopKind::UnknownInsn);
    m.stop.pc = pc;
    return left;
  }
  d.insn.handler = offsets[dispatch_index(d.id, d.variant)];
  m.mem.holds_code(pc);
  *ip = d.insn;
  PPC_DISPATCH();
}

#define PPC_HANDLER(id, fn, v)                                                                           \
  L_##id##_##v : {                                                                                       \
    if (--left < 0) [[unlikely]]                                                                         \
      goto limit;                                                                                        \
    at = ip;                                                                                             \
    const std::uint32_t pc = PPC_PC(ip);                                                                 \
    const Insn rec = *at; /* a copy: a store into its own word clears the record */                      \
    ip = step(                                                                                           \
        m, ip, base, lo, span, [&]() __attribute__((always_inline)) { return sem::fn<v>(m, rec, pc); }); \
    if (!ip) [[unlikely]]                                                                                \
      goto stopped;                                                                                      \
    if constexpr (kCount) ++counts[dispatch_index(id, v)];                                               \
    PPC_DISPATCH();                                                                                      \
  }
#define INSN(id, mn, po, xo, form, fn, ...) \
  PPC_HANDLER(id, fn, 0) PPC_HANDLER(id, fn, 1) PPC_HANDLER(id, fn, 2) PPC_HANDLER(id, fn, 3)
#include "insn_table.def"
#undef INSN
#undef PPC_HANDLER

limit:
  m.stop.kind = StopKind::InsnLimit;
  m.stop.pc = PPC_PC(ip);
  m.stop.has_insn = true;
  return 0;

stopped:
  m.stop.pc = PPC_PC(at);
  if (completes(m.stop.kind)) {
    if constexpr (kCount) ++counts[dispatch_index(sc, 0)];
    return left;
  }
  return left + 1;  // the faulting instruction did not complete
#undef PPC_DISPATCH
#undef PPC_PC
}

extern template std::int64_t interpret<false>(Machine&, CodeCache&, std::int64_t, std::uint64_t*);
extern template std::int64_t interpret<true>(Machine&, CodeCache&, std::int64_t, std::uint64_t*);

}  // namespace ppcsim::interp
