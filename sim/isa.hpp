// The PowerPC instruction set as data: forms, the decoded instruction record
// and the table entries generated from insn_table.def.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ppcsim {

inline constexpr int kAnyXo = -2;

// How an instruction word's fields are laid out, which operands the
// disassembler shows, and which variant bits (Rc, OE, LK, AA) it has.
enum class Form : std::uint8_t {
  D_ARITH,
  D_ADDI,
  D_ADDIS,
  D_LOGIC,
  D_LOGICS,
  D_CMP,
  D_CMPL,
  D_TRAP,
  D_MEM,
  D_MEMU,
  D_FMEM,
  D_FMEMU,
  B,
  I,
  SC,
  XL_BCLR,
  XL_CR,
  XL_MCRF,
  XL_NONE,
  M_IMM,
  M_REG,
  X_LOGIC,
  X_UNARY,
  X_SRAWI,
  X_CMP,
  X_TRAP,
  X_MEM,
  X_MEMU,
  X_FMEM,
  X_FMEMU,
  X_CACHE,
  X_NONE,
  X_MFCR,
  X_MCRXR,
  X_LSWI,
  X_FUNARY,
  X_FCMP,
  X_MFFS,
  X_MCRFS,
  X_MTFSFI,
  X_MTFSB,
  XFL_MTFSF,
  A_FARITH,
  A_FMUL,
  A_FMADD,
  A_FUNARY,
  XFX_MTCRF,
  XFX_MFSPR,
  XFX_MTSPR,
  XFX_MFTB,
  XO,
  XO_UNARY,
  XO_NOOE,
};

// Variant bits of the dispatch index: record and overflow forms, or the
// link and absolute bits of branches, or the special register of mfspr/mtspr.
inline constexpr int kRc = 1, kOe = 2;
inline constexpr int kLk = 1, kAa = 2;
inline constexpr int kVariants = 4;

// Special registers reachable from user code, as mfspr/mtspr variants.
enum Spr : int { kSprXer = 0, kSprLr = 1, kSprCtr = 2 };

enum InsnId : std::uint16_t {
#define INSN(id, mn, po, xo, form, fn) id,
#include "insn_table.def"
#undef INSN
  kInsnCount
};

struct InsnInfo {
  std::string_view mnemonic;
  int primary;
  int xo;
  Form form;
};

std::span<const InsnInfo> insn_table();

// An instruction decoded once: the interpreter's handler plus the fields it
// needs, already extracted (register numbers, immediates, masks).
// Register 32 reads as zero, which is how (RA|0) operands are decoded.
// The handler is an offset from the interpreter's decode entry, so an
// all-zero record (fresh, or invalidated) means "decode me first".
struct Insn {
  std::int32_t handler;
  std::int32_t imm;
  std::uint8_t d, a, b, c;
  std::uint32_t word;  // the raw instruction
};
static_assert(sizeof(Insn) == 16);

inline constexpr std::uint8_t kZeroReg = 32;

struct Decoded {
  InsnId id;
  int variant;  // 0..kVariants-1
  Insn insn;    // handler left 0
};

// Decodes a word; false when it is no instruction of the table.
bool decode(std::uint32_t word, Decoded& out);

// Index shared by dispatch labels and --stats counters.
constexpr int dispatch_index(InsnId id, int variant) { return id * kVariants + variant; }

// The mnemonic of an instruction variant, e.g. "addo." or "bl"; empty for a
// variant that the form does not have.
std::string variant_mnemonic(InsnId id, int variant);

// The rotate mask of MB..ME, wrapping around when MB > ME.
constexpr std::uint32_t rotate_mask(unsigned mb, unsigned me) {
  std::uint32_t from_mb = 0xffffffffu >> mb;
  std::uint32_t to_me = 0xffffffffu << (31 - me);
  return mb <= me ? (from_mb & to_me) : (from_mb | to_me);
}

}  // namespace ppcsim
