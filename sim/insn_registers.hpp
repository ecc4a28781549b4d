// Which registers one decoded instruction reads and which it writes, as
// masks, from the table's reads and writes columns (insn_table.def).
// Everything outside the write mask stays as it was, and nothing outside
// the read mask changes what the instruction does (its results, the next
// pc, a fault). When it completes (no fault), it writes every register of
// the write mask, except two: lswx's registers (how many is XER's count at
// run time) and the FPR result of FP arithmetic and conversions when FPSCR
// enables an exception they raise (the target then keeps its value).
// Memory in the write mask means some bytes may be stored (stwcx. stores
// only when it holds the reservation). ppcsim_register_columns_test checks
// all of this against the handlers.
#pragma once

#include <cstdint>

#include "isa.hpp"

namespace ppcsim {

// Registers outside the GPRs, FPRs and CR fields, as bits of RegisterMask::other.
inline constexpr std::uint16_t kUseLr = 1, kUseCtr = 2, kUseSo = 4, kUseOv = 8, kUseCa = 16;
inline constexpr std::uint16_t kUseXerCount = 32;  // XER[25:31], the string byte count
inline constexpr std::uint16_t kUseXerOther = 64;  // XER's other bits (kept as written)
inline constexpr std::uint16_t kUseXer = kUseSo | kUseOv | kUseCa | kUseXerCount | kUseXerOther;
inline constexpr std::uint16_t kUseFpscr = 128;
inline constexpr std::uint16_t kUseReservation = 256;  // lwarx/stwcx.'s reservation
inline constexpr std::uint16_t kUseMemory = 512;
// Read by every memory access: should it fault, r1 decides the fault's kind
// (below the stack it is a stack overflow). r1 itself is in the GPR mask
// only where the instruction names it, so a campaign that sees only
// completed instructions, and translated code whose slow path stores every
// register anyway, can leave it out.
inline constexpr std::uint16_t kUseFaultKind = 1024;

struct RegisterMask {
  std::uint32_t gpr = 0;    // bit n: rn
  std::uint32_t fpr = 0;    // bit n: fn
  std::uint8_t cr = 0;      // bit n: CR field n
  std::uint16_t other = 0;  // kUse* bits
  bool operator==(const RegisterMask&) const = default;
  RegisterMask& operator|=(const RegisterMask& o) {
    gpr |= o.gpr;
    fpr |= o.fpr;
    cr = static_cast<std::uint8_t>(cr | o.cr);
    other = static_cast<std::uint16_t>(other | o.other);
    return *this;
  }
};

struct RegisterUse {
  RegisterMask reads, writes;
};

// The registers d reads and writes. sc counts the system call it makes
// (r0, r3..r5 and memory read; r3, CR0 and memory written); any memory
// access reads kUseFaultKind (r1, should it fault).
RegisterUse insn_registers(const Decoded& d);

// Of the registers d reads or writes, the GPRs, LR and CTR only: the same
// bits as insn_registers' reads and writes together, without working out
// the rest (a pass over a whole program's text makes one call a word).
RegisterMask insn_gpr_lr_ctr_use(const Decoded& d);

}  // namespace ppcsim
