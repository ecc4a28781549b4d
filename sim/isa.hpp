// The PowerPC instruction set as data: forms, the decoded instruction record
// and the table entries generated from insn_table.def.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "insn_fields.hpp"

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

// The operands of the table's reads and writes columns. Fields are named by
// their bits in the word: RT bits 6-10 (RS of stores, logical instructions
// and rotates), RA 11-15, RB 16-20; FT/FA/FB/FC the FPRs in bits 6-10,
// 11-15, 16-20, 21-25; BF/BFA the CR fields in bits 6-8, 11-13; BT/BA/BB
// the fields holding the CR bits in 6-10, 11-15, 16-20.
namespace use {
inline constexpr std::uint64_t RT = 1ull << 0, RA = 1ull << 1, RB = 1ull << 2;
inline constexpr std::uint64_t RA0 = 1ull << 3;      // (RA|0): nothing when RA is 0
inline constexpr std::uint64_t RT_UP = 1ull << 4;    // RT..r31 (lmw, stmw)
inline constexpr std::uint64_t STR_NB = 1ull << 5;   // the registers from RT that NB bytes fill, wrapping
inline constexpr std::uint64_t STR_XER = 1ull << 6;  // every GPR (the count is XER's at run time)
inline constexpr std::uint64_t FT = 1ull << 7, FA = 1ull << 8, FB = 1ull << 9, FC = 1ull << 10;
inline constexpr std::uint64_t BF = 1ull << 11, BFA = 1ull << 12;
inline constexpr std::uint64_t BT = 1ull << 13, BA = 1ull << 14, BB = 1ull << 15;
inline constexpr std::uint64_t FXM = 1ull << 16;  // the CR fields mtcrf selects
inline constexpr std::uint64_t CR = 1ull << 17, CR0 = 1ull << 18;
inline constexpr std::uint64_t SO = 1ull << 19, OV = 1ull << 20, CA = 1ull << 21, XER_COUNT = 1ull << 22;
inline constexpr std::uint64_t LR = 1ull << 23, CTR = 1ull << 24, FPSCR = 1ull << 25;
inline constexpr std::uint64_t RESV = 1ull << 26;  // the lwarx/stwcx. reservation
inline constexpr std::uint64_t MEM = 1ull << 27;   // memory (any access also reads r1: it decides the fault's kind)
// By variant: record forms (read SO, write CR0; FP: read FPSCR, write CR1),
// OE forms (read SO, write SO and OV), LK (write LR), the mfspr/mtspr
// register (XER, LR or CTR), BO (CTR when it decrements it, the CR field of
// BI when it tests it).
inline constexpr std::uint64_t RC0 = 1ull << 28, RC1 = 1ull << 29, OE = 1ull << 30, LK = 1ull << 31;
inline constexpr std::uint64_t SPR = 1ull << 32, BO = 1ull << 33;
// sc and the system call it makes: r0, r3..r5, memory; r3 and CR0[SO] back.
inline constexpr std::uint64_t SYS = 1ull << 34;
}  // namespace use

// Whether an instruction goes on to the next word (or stops the run), or may
// change the pc; the latter ends a translated block.
enum class Flow : std::uint8_t { Next, Jump };

// How the translator handles an instruction: the family emitter that tries
// it (it may still leave a variant to the handler), or the handler call.
enum class Translation : std::uint8_t { Handler, Integer, Rotate, LoadStore, Branch, Float, Carry };

enum InsnId : std::uint16_t {
#define INSN(id, mn, po, xo, form, fn, ...) id,
#include "insn_table.def"
#undef INSN
  kInsnCount
};

struct InsnInfo {
  std::string_view mnemonic;
  int primary;
  int xo;
  Form form;
  std::uint64_t reads, writes;  // operands of namespace use
  Flow flow;
  Translation translation;
};

std::span<const InsnInfo> insn_table();

// May change the pc, so a translated block ends with it.
inline bool ends_block(InsnId id) { return insn_table()[id].flow == Flow::Jump; }

// An instruction decoded once: the interpreter's handler plus its operands,
// already extracted (register numbers, immediates, masks) into the view of
// its form (insn_fields.hpp). The handler is an offset from the
// interpreter's decode entry, so an all-zero record (fresh, or invalidated)
// means "decode me first".
struct Insn {
  std::int32_t handler;
  union {
    view::Arith arith;
    view::Trap trap;
    view::Logic logic;
    view::Rotate rotate;
    view::RotateReg rotate_reg;
    view::Compare compare;
    view::Mem mem;
    view::String string;
    view::Branch branch;
    view::CrLogic cr_logic;
    view::CrMove cr_move;
    view::Float fp;
    view::FloatCompare fp_compare;
    view::Fpscr fpscr;
    view::FpscrBit fpscr_bit;
    view::CrMask cr_mask;
    view::Spr spr;
  };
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
