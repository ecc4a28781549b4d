// Random instruction sequences. Each "unit" is one tested instruction plus
// the set-up it needs (addresses for loads and stores, operands for the
// divide edge cases, the XER byte count of the string instructions). Branch
// targets are only ever placed between units, so a taken branch never skips
// half of a unit, and branches only go forward, so every sequence ends.
#include "sequence_generator.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <stdexcept>

#include "hex_text.hpp"
#include "program_writer.h"
#include "rng.h"

namespace sim_diff {
namespace {

const std::vector<std::uint32_t> kEdgeValues = {
    0x00000000, 0xffffffff, 0x00000001, 0x7fffffff, 0x80000000, 0x0000ffff, 0x00008000,
    0x00007fff, 0xffff8000, 0x00010000, 0x00000002, 0x0000001f, 0x00000020, 0x0000003f,
    0x00000080, 0x000000ff, 0x0000007f, 0xfffffffe, 0x80000001, 0xffff7fff,
};

const std::vector<std::uint64_t> kFpEdgeValues = {
    0x0000000000000000, 0x0000000000000001, 0x000fffffffffffff, 0x0010000000000000, 0x7fefffffffffffff,
    0x7ff0000000000000, 0x7ff8000000000000, 0x7ff80000deadbeef, 0x7ff00000deadbeef, 0x7ff4000000000001,
    0x3ff0000000000000, 0x3fe0000000000000, 0x3ff8000000000000, 0x3fefffffffffffff, 0x3ff0000010000000,
    0x47efffffe0000000, 0x47effffff0000000, 0x47f0000000000000, 0x3810000000000000, 0x380fffffe0000000,
    0x36a0000000000000, 0x3690000000000000, 0x41dfffffffc00000, 0x41dfffffffe00000, 0x41e0000000000000,
};

std::string reg(int n) { return std::string("r") + std::to_string(n); }
std::string freg(int n) { return std::string("f") + std::to_string(n); }

using suite_text::hex;

// Placeholders the program writer replaces: "@REC" is the address of this
// sequence's record, "@L" the prefix of its local labels.
const char* const kRecord = "@REC";

class Builder {
 public:
  Builder(Rng& rng, Sequence& seq) : rng_(rng), seq_(seq) {}

  Rng& rng() { return rng_; }

  std::uint32_t value() {
    const std::uint32_t kind = rng_.below(100);
    if (kind < 40) return rng_.pick(kEdgeValues);
    if (kind < 55) return static_cast<std::uint32_t>(rng_.range(-100, 100));
    if (kind < 65) {
      const std::uint32_t bit = 1u << rng_.below(32);
      return rng_.percent(50) ? bit : bit - 1;
    }
    return rng_.u32();
  }

  int simm() {
    const std::uint32_t kind = rng_.below(100);
    if (kind < 30) return rng_.pick(std::vector<int>{0, -1, 1, 0x7fff, -0x8000, -2, 0x7ffe});
    if (kind < 60) return rng_.range(-50, 50);
    return rng_.range(-0x8000, 0x7fff);
  }

  unsigned uimm() {
    if (rng_.percent(30)) return rng_.pick(std::vector<unsigned>{0, 0xffff, 0x8000, 0x7fff, 1, 0xff});
    return rng_.below(0x10000);
  }

  int bit5()  // shift counts, mask bounds: edges 0 and 31 often
  {
    if (rng_.percent(35)) return rng_.pick(std::vector<int>{0, 31, 1, 30, 16, 15});
    return static_cast<int>(rng_.below(32));
  }

  // Registers the generated code may write: all but the record base.
  int dest() { return static_cast<int>(rng_.below(31)); }

  // FPRs: f31 holds a nonzero constant, the operand of fres (QEMU 7.2
  // gives 0.5 for fres of zero).
  int fdest() { return static_cast<int>(rng_.below(31)); }
  int fsrc() { return static_cast<int>(rng_.below(32)); }

  // A double biased towards zeros, denormals, extremes, NaNs and values
  // that round across a binade or overflow as singles.
  std::uint64_t fvalue() {
    const std::uint32_t kind = rng_.below(100);
    std::uint64_t v;
    const std::uint64_t fraction = (std::uint64_t{rng_.u32()} << 32 | rng_.u32()) & ((std::uint64_t{1} << 52) - 1);
    if (kind < 35) {
      v = rng_.pick(kFpEdgeValues);
    } else if (kind < 55) {  // near 1
      v = std::uint64_t(rng_.range(1023 - 60, 1023 + 60)) << 52 | fraction;
    } else if (kind < 70) {  // a single-precision value, denormals and extremes included
      v = std::uint64_t(rng_.range(1023 - 150, 1023 + 128)) << 52 | (fraction & ~((std::uint64_t{1} << 29) - 1));
    } else if (kind < 85) {  // the ends of the double range
      v = std::uint64_t(rng_.percent(50) ? rng_.range(0, 60) : rng_.range(1990, 2047)) << 52 | fraction;
    } else {
      v = std::uint64_t(rng_.below(2048)) << 52 | fraction;
    }
    return rng_.percent(50) ? v | std::uint64_t{1} << 63 : v;
  }

  // QEMU 7.2 clears FPSCR[FI] in compares and sets its C bit on an invalid
  // one (the books leave both alone); an arithmetic instruction at the end
  // of the sequence puts both where the books and QEMU agree.
  void note_fp_compare() { fp_compare_ = true; }
  bool fp_compare_emitted() const { return fp_compare_; }

  int dest_except(const std::set<int>& taken) {
    for (;;) {
      const int r = dest();
      if (!taken.count(r)) return r;
    }
  }

  // Sources include r31 now and then: it holds an address, which is the
  // same in every run of the program.
  int src() { return rng_.percent(3) ? kBaseReg : dest(); }

  // A source operand for arithmetic: usually whatever a register holds,
  // sometimes set right here to one of the few values where carries and
  // overflows change, so that pairs of them (0x7fffffff and -1, ...) come
  // up often enough.
  int operand() {
    if (!rng_.percent(25)) return src();
    static const std::vector<std::uint32_t> hot = {0, 0xffffffff, 1, 0x7fffffff, 0x80000000};
    const int r = dest();
    set_reg(r, rng_.percent(70) ? rng_.pick(hot) : value());
    return r;
  }

  void emit(const std::string& line) { seq_.body.push_back("\t" + line); }

  // A label `skip` units after the current one (0: right after it).
  std::string forward_label(int skip) {
    const std::string name = "@L" + std::to_string(next_label_++);
    pending_.push_back({name, skip + 1});
    return name;
  }

  void end_unit() {
    for (auto& p : pending_)
      if (--p.remaining == 0) seq_.body.push_back(p.name + ":");
    std::erase_if(pending_, [](const Pending& p) { return p.remaining <= 0; });
  }

  void finish() {
    for (const auto& p : pending_) seq_.body.push_back(p.name + ":");
    pending_.clear();
  }

  void set_reg(int r, std::uint32_t v) {
    const auto s = static_cast<std::int32_t>(v);
    if (s >= -0x8000 && s <= 0x7fff) {
      emit("li " + reg(r) + ", " + std::to_string(s));
    } else {
      emit("lis " + reg(r) + ", " + hex(v >> 16));
      if (v & 0xffff) emit("ori " + reg(r) + ", " + reg(r) + ", " + hex(v & 0xffff));
    }
  }

  // r = r31 + delta (an address inside the record). A delta beyond 16 bits
  // needs r != 0, since addi reads RA = 0 as zero.
  void set_address(int r, std::int32_t delta) {
    if (delta >= -0x8000 && delta <= 0x7fff) {
      emit("addi " + reg(r) + ", r31, " + std::to_string(delta));
    } else {
      if (r == 0) throw std::logic_error("set_address: r0 cannot hold a 32-bit offset");
      const std::int32_t low = static_cast<std::int16_t>(delta & 0xffff);
      const std::int32_t high = (delta - low) >> 16;
      emit("addis " + reg(r) + ", r31, " + std::to_string(high));
      emit("addi " + reg(r) + ", " + reg(r) + ", " + std::to_string(low));
    }
  }

  void restore_base() {
    emit(std::string("lis r31, ") + kRecord + "@ha");
    emit(std::string("addi r31, r31, ") + kRecord + "@l");
  }

  bool undefined_slot_free() const { return seq_.undefined_slots_used < kUndefinedSlots; }

  // The value in `r` (and CR0's LT/GT/EQ if `cr0`) is undefined by the
  // architecture: keep a copy for information, then overwrite it.
  void park_undefined(int r, bool cr0) {
    const int slot = seq_.undefined_slots_used++;
    const auto at = static_cast<int>(kUndefinedOffset + kUndefinedSlotSize * slot);
    emit("stw " + reg(r) + ", " + std::to_string(at) + "(r31)");
    emit("mfcr " + reg(r));
    emit("stw " + reg(r) + ", " + std::to_string(at + 4) + "(r31)");
    emit("li " + reg(r) + ", 0");
    if (cr0) {
      emit("crclr 0");
      emit("crclr 1");
      emit("crclr 2");
    }
  }

  // A scratch offset for an access of `size` bytes, usually aligned.
  int scratch_offset(int size, bool must_align) {
    const int limit = static_cast<int>(kScratchSize) - size;
    int o = static_cast<int>(rng_.below(static_cast<std::uint32_t>(limit + 1)));
    if ((must_align || rng_.percent(70)) && size > 1) o &= ~(std::min(size, 4) - 1);
    return o;
  }

 private:
  struct Pending {
    std::string name;
    int remaining;
  };
  Rng& rng_;
  Sequence& seq_;
  std::vector<Pending> pending_;
  int next_label_ = 0;
  bool fp_compare_ = false;
};

using Generate = std::function<void(Builder&, const std::string&)>;

struct Entry {
  std::string mnemonic;
  bool has_oe;  // has an "o" form setting OV/SO
  bool has_rc;  // has a "." form setting CR0
  Generate generate;
};

std::string variant(Builder& b, const Entry& e) {
  std::string m = e.mnemonic;
  if (e.has_oe && b.rng().percent(50)) m += "o";
  if (e.has_rc && b.rng().percent(50)) m += ".";
  return m;
}

// --- integer arithmetic -----------------------------------------------------

void three_regs(Builder& b, const std::string& m) {
  const int ra = b.operand(), rb = b.operand();
  b.emit(m + " " + reg(b.dest()) + ", " + reg(ra) + ", " + reg(rb));
}

void two_regs(Builder& b, const std::string& m) {
  const int ra = b.operand();
  b.emit(m + " " + reg(b.dest()) + ", " + reg(ra));
}

void reg_reg_simm(Builder& b, const std::string& m) {
  const int ra = b.operand();
  b.emit(m + " " + reg(b.dest()) + ", " + reg(ra) + ", " + std::to_string(b.simm()));
}

void divide(Builder& b, const std::string& m) {
  const bool is_signed = m.rfind("divwu", 0) != 0;
  const bool rc = m.back() == '.';
  Rng& rng = b.rng();
  const int ra = b.dest();
  const int rb = b.dest_except({ra});
  const int rd = b.dest();
  if (rng.percent(45)) {
    // Operands chosen here, so the edge cases are hit often and it is
    // known whether the quotient is defined.
    std::uint32_t a = b.value();
    std::uint32_t d = b.value();
    const std::uint32_t kind = rng.below(100);
    if (kind < 20)
      d = 0;
    else if (kind < 35 && is_signed) {
      a = 0x80000000;
      d = 0xffffffff;
    }
    auto undefined = [&] { return d == 0 || (is_signed && a == 0x80000000 && d == 0xffffffff); };
    if (undefined() && !b.undefined_slot_free()) d = 7;
    b.set_reg(ra, a);
    b.set_reg(rb, d);
    b.emit(m + " " + reg(rd) + ", " + reg(ra) + ", " + reg(rb));
    if (undefined()) b.park_undefined(rd, rc);
    return;
  }
  // Operands from earlier instructions, bent just enough to be defined.
  const std::string A = reg(ra), B = reg(rb);
  if (!is_signed) {
    if (rng.percent(50))
      b.emit("ori " + B + ", " + B + ", 1");
    else
      b.emit("oris " + B + ", " + B + ", " + hex(1 + rng.below(0xffff)));
  } else {
    switch (rng.below(3)) {
      case 0:  // odd divisor, non-negative dividend
        b.emit("ori " + B + ", " + B + ", 1");
        b.emit("rlwinm " + A + ", " + A + ", 0, 1, 31");
        break;
      case 1:  // even negative divisor, never -1
        b.emit("oris " + B + ", " + B + ", 0x8000");
        b.emit("rlwinm " + B + ", " + B + ", 0, 0, 30");
        break;
      default:  // positive odd divisor
        b.emit("rlwinm " + B + ", " + B + ", 0, 1, 31");
        b.emit("ori " + B + ", " + B + ", 1");
        break;
    }
  }
  b.emit(m + " " + reg(rd) + ", " + A + ", " + B);
}

// --- logical, rotate, shift ---------------------------------------------------

void logical3(Builder& b, const std::string& m)  // rA, rS, rB
{
  const int rs = b.operand(), rb = b.operand();
  b.emit(m + " " + reg(b.dest()) + ", " + reg(rs) + ", " + reg(rb));
}

void logical_imm(Builder& b, const std::string& m) {
  const int rs = b.operand();
  b.emit(m + " " + reg(b.dest()) + ", " + reg(rs) + ", " + hex(b.uimm()));
}

// A shift amount register: 0, 31, 32, 63 and friends, often with junk in
// the bits the instruction must ignore.
int shift_amount_reg(Builder& b) {
  Rng& rng = b.rng();
  if (rng.percent(40)) return b.src();
  const int r = b.dest();
  std::uint32_t amount = rng.percent(60) ? rng.pick(std::vector<std::uint32_t>{0, 31, 32, 63, 1, 33}) : rng.below(64);
  if (rng.percent(40)) amount |= rng.u32() & ~0x3fu;
  b.set_reg(r, amount);
  return r;
}

void shift_reg(Builder& b, const std::string& m) {
  const int rs = b.operand();
  const int rb = shift_amount_reg(b);
  b.emit(m + " " + reg(b.dest()) + ", " + reg(rs) + ", " + reg(rb));
}

void shift_imm(Builder& b, const std::string& m) {
  const int rs = b.operand();
  b.emit(m + " " + reg(b.dest()) + ", " + reg(rs) + ", " + std::to_string(b.bit5()));
}

void rotate_imm(Builder& b, const std::string& m)  // rlwinm, rlwimi
{
  const int rs = b.operand();
  b.emit(m + " " + reg(b.dest()) + ", " + reg(rs) + ", " + std::to_string(b.bit5()) + ", " + std::to_string(b.bit5()) +
         ", " + std::to_string(b.bit5()));
}

void rotate_reg(Builder& b, const std::string& m)  // rlwnm
{
  const int rs = b.operand();
  const int rb = shift_amount_reg(b);
  b.emit(m + " " + reg(b.dest()) + ", " + reg(rs) + ", " + reg(rb) + ", " + std::to_string(b.bit5()) + ", " +
         std::to_string(b.bit5()));
}

// --- compare and condition register ------------------------------------------

std::string crf(Builder& b) { return "cr" + std::to_string(b.rng().below(8)); }

void compare_regs(Builder& b, const std::string& m) {
  const int ra = b.operand(), rb = b.operand();
  b.emit(m + " " + crf(b) + ", 0, " + reg(ra) + ", " + reg(rb));
}

void compare_simm(Builder& b, const std::string& m) {
  const int ra = b.operand();
  b.emit(m + " " + crf(b) + ", 0, " + reg(ra) + ", " + std::to_string(b.simm()));
}

void compare_uimm(Builder& b, const std::string& m) {
  const int ra = b.operand();
  b.emit(m + " " + crf(b) + ", 0, " + reg(ra) + ", " + std::to_string(b.uimm()));
}

void cr_logical(Builder& b, const std::string& m) {
  Rng& rng = b.rng();
  b.emit(m + " " + std::to_string(rng.below(32)) + ", " + std::to_string(rng.below(32)) + ", " +
         std::to_string(rng.below(32)));
}

void move_cr_field(Builder& b, const std::string& m) { b.emit(m + " " + crf(b) + ", " + crf(b)); }

void cr_from_xer(Builder& b, const std::string& m) { b.emit(m + " " + crf(b)); }

void move_from(Builder& b, const std::string& m) { b.emit(m + " " + reg(b.dest())); }

void move_to(Builder& b, const std::string& m) { b.emit(m + " " + reg(b.src())); }

void move_to_cr(Builder& b, const std::string& m) {
  Rng& rng = b.rng();
  unsigned fxm = rng.u32() & 0xff;
  if (rng.percent(20))
    fxm = 0xff;
  else if (rng.percent(40))
    fxm = 1u << rng.below(8);
  b.emit(m + " " + hex(fxm) + ", " + reg(b.src()));
}

void move_to_xer(Builder& b, const std::string& m) {
  // Only the defined bits (SO, OV, CA, byte count) are written; what
  // happens to the reserved ones differs between implementations.
  const int r = b.dest();
  b.emit("rlwinm " + reg(r) + ", " + reg(b.src()) + ", 0, 25, 2");
  b.emit(m + " " + reg(r));
}

// --- branches -------------------------------------------------------------------

int skip_count(Builder& b) { return static_cast<int>(b.rng().below(4)); }

const std::vector<int> kBoAll = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20};
const std::vector<int> kBoNoCtr = {4, 5, 12, 13, 20};  // bcctr must not decrement CTR

void branch(Builder& b, const std::string& m)  // b, bl, ba, bla
{
  b.emit(m + " " + b.forward_label(skip_count(b)));
}

void branch_conditional(Builder& b, const std::string& m)  // bc, bcl
{
  Rng& rng = b.rng();
  b.emit(m + " " + std::to_string(rng.pick(kBoAll)) + ", " + std::to_string(rng.below(32)) + ", " +
         b.forward_label(skip_count(b)));
}

// bclr/bcctr: the target register gets a label's address, sometimes with the
// low two bits set, which the branch must ignore.
void branch_to_register(Builder& b, const std::string& m) {
  Rng& rng = b.rng();
  const bool via_ctr = m.rfind("bcctr", 0) == 0;
  const std::string target = "(" + b.forward_label(skip_count(b)) + "+" + std::to_string(rng.below(4)) + ")";
  const int r = b.dest_except({0});  // addi reads RA = 0 as zero
  b.emit("lis " + reg(r) + ", " + target + "@ha");
  b.emit("addi " + reg(r) + ", " + reg(r) + ", " + target + "@l");
  b.emit((via_ctr ? "mtctr " : "mtlr ") + reg(r));
  const int bo = via_ctr ? rng.pick(kBoNoCtr) : rng.pick(kBoAll);
  b.emit(m + " " + std::to_string(bo) + ", " + std::to_string(rng.below(32)));
}

// bca/bcla can only reach the lowest (or highest) 32 KiB, so they go to a
// one-instruction routine there (blr, at kLowReturnSymbol) which comes back
// to LR: bcla sets LR itself; for bca the unit points LR at its end first.
void branch_absolute_conditional(Builder& b, const std::string& m) {
  Rng& rng = b.rng();
  if (m == "bca") {
    const std::string back = b.forward_label(0);
    const int r = b.dest_except({0});  // addi reads RA = 0 as zero
    b.emit("lis " + reg(r) + ", " + back + "@ha");
    b.emit("addi " + reg(r) + ", " + reg(r) + ", " + back + "@l");
    b.emit("mtlr " + reg(r));
  }
  b.emit(m + " " + std::to_string(rng.pick(kBoAll)) + ", " + std::to_string(rng.below(32)) + ", " + kLowReturnSymbol);
}

// --- loads and stores ---------------------------------------------------------------

bool is_fp_access(const std::string& m) { return m.rfind("lf", 0) == 0 || m.rfind("stf", 0) == 0; }

int access_size(const std::string& m) {
  if (is_fp_access(m)) return m.find('d') != std::string::npos ? 8 : 4;  // lfd, stfdux; lfs, stfiwx
  if (m[0] == 'l') return m[1] == 'b' ? 1 : m[1] == 'h' ? 2 : 4;
  return m[2] == 'b' ? 1 : m[2] == 'h' ? 2 : 4;  // stb, sth, stw
}

int displacement(Builder& b) {
  Rng& rng = b.rng();
  if (rng.percent(20)) return rng.pick(std::vector<int>{0, 0x7fff, -0x8000, -4, 4, -1});
  return rng.range(-512, 512);
}

void load_store_d(Builder& b, const std::string& m)  // lwz, lwzu, stw, stwu, ...
{
  const bool load = m[0] == 'l';
  const bool update = m.back() == 'u';
  const bool fp = is_fp_access(m);
  const int size = access_size(m);
  const int rt = fp ? (load ? b.fdest() : b.fsrc()) : (load ? b.dest() : b.src());
  std::set<int> not_base = {0};
  if (update && load && !fp) not_base.insert(rt);
  const int ra = b.dest_except(not_base);
  const int d = displacement(b);
  const int o = b.scratch_offset(size, false);
  b.set_address(ra, static_cast<int>(kScratchOffset) + o - d);
  b.emit(m + " " + (fp ? freg(rt) : reg(rt)) + ", " + std::to_string(d) + "(" + reg(ra) + ")");
}

void load_store_x(Builder& b, const std::string& m)  // lwzx, lwzux, stwbrx, ...
{
  Rng& rng = b.rng();
  const bool load = m[0] == 'l';
  const bool update = m.size() >= 3 && m.substr(m.size() - 2) == "ux";
  const bool fp = is_fp_access(m);
  const int size = access_size(m);
  const int rt = fp ? (load ? b.fdest() : b.fsrc()) : (load ? b.dest() : b.src());
  const std::string data = fp ? freg(rt) : reg(rt);
  const int o = b.scratch_offset(size, false);
  if (!update && rng.percent(20)) {  // RA = 0: the address is (RB) alone
    const int rb = b.dest();
    b.set_address(rb, static_cast<int>(kScratchOffset) + o);
    b.emit(m + " " + data + ", 0, " + reg(rb));
    return;
  }
  std::set<int> not_base = {0};
  if (update && load && !fp) not_base.insert(rt);
  const int ra = b.dest_except(not_base);
  const int rb = b.dest_except({ra});
  std::int32_t index =
      rng.percent(80) ? rng.range(-300, 300) : static_cast<std::int32_t>(rng.u32() % 0x20000) - 0x10000;
  b.set_address(ra, static_cast<int>(kScratchOffset) + o - index);
  b.set_reg(rb, static_cast<std::uint32_t>(index));
  b.emit(m + " " + data + ", " + reg(ra) + ", " + reg(rb));
}

void load_multiple(Builder& b, const std::string& m) {
  Rng& rng = b.rng();
  const int rt = rng.range(2, 31);
  const int words = 32 - rt;
  const int ra = rng.range(1, rt - 1);  // below the loaded range
  const int d = displacement(b);
  const int o = 4 * static_cast<int>(rng.below(static_cast<std::uint32_t>(32 - words + 1)));
  b.set_address(ra, static_cast<int>(kScratchOffset) + o - d);
  b.emit(m + " " + reg(rt) + ", " + std::to_string(d) + "(" + reg(ra) + ")");
  b.restore_base();
}

void store_multiple(Builder& b, const std::string& m) {
  Rng& rng = b.rng();
  const int rs = static_cast<int>(rng.below(32));
  const int words = 32 - rs;
  const int ra = b.dest_except({0});
  const int d = displacement(b);
  const int o = 4 * static_cast<int>(rng.below(static_cast<std::uint32_t>(32 - words + 1)));
  b.set_address(ra, static_cast<int>(kScratchOffset) + o - d);
  b.emit(m + " " + reg(rs) + ", " + std::to_string(d) + "(" + reg(ra) + ")");
}

std::set<int> string_registers(int first, int bytes) {
  std::set<int> regs;
  for (int i = 0; i < (bytes + 3) / 4; ++i) regs.insert((first + i) % 32);
  return regs;
}

int string_length(Builder& b) {
  Rng& rng = b.rng();
  if (rng.percent(30)) return rng.pick(std::vector<int>{1, 3, 4, 5, 31, 32});
  return rng.range(1, 32);
}

// The XER byte count, keeping SO/OV/CA as they are.
void set_string_count(Builder& b, int bytes) {
  const std::string r = reg(b.dest());
  b.emit("mfxer " + r);
  b.emit("rlwinm " + r + ", " + r + ", 0, 0, 24");
  b.emit("ori " + r + ", " + r + ", " + std::to_string(bytes));
  b.emit("mtxer " + r);
}

void load_string_imm(Builder& b, const std::string& m) {
  Rng& rng = b.rng();
  const int n = string_length(b);
  const int rt = static_cast<int>(rng.below(32));
  auto loaded = string_registers(rt, n);
  loaded.insert(0);
  const int ra = b.dest_except(loaded);
  const int o = b.scratch_offset(n, false);
  b.set_address(ra, static_cast<int>(kScratchOffset) + o);
  b.emit(m + " " + reg(rt) + ", " + reg(ra) + ", " + std::to_string(n & 31));
  if (string_registers(rt, n).count(kBaseReg)) b.restore_base();
}

void load_string_indexed(Builder& b, const std::string& m) {
  Rng& rng = b.rng();
  // A count of 0 loads nothing and leaves RT as it was (IBM's reference
  // says so; some editions of the architecture call RT undefined then,
  // and QEMU and ppcsim both leave it alone), so it is compared.
  const int n = rng.percent(70) ? string_length(b) : rng.range(0, 100);
  const int rt = static_cast<int>(rng.below(32));
  set_string_count(b, n);
  auto loaded = string_registers(rt, n);
  loaded.insert(rt);
  const int o = b.scratch_offset(std::max(n, 1), false);
  if (!loaded.count(0) && rng.percent(25)) {  // RA = 0
    const int rb = b.dest_except(loaded);
    b.set_address(rb, static_cast<int>(kScratchOffset) + o);
    b.emit(m + " " + reg(rt) + ", 0, " + reg(rb));
  } else {
    loaded.insert(0);
    const int ra = b.dest_except(loaded);
    loaded.insert(ra);
    const int rb = b.dest_except(loaded);
    const std::int32_t index = rng.range(-64, 64);
    b.set_address(ra, static_cast<int>(kScratchOffset) + o - index);
    b.set_reg(rb, static_cast<std::uint32_t>(index));
    b.emit(m + " " + reg(rt) + ", " + reg(ra) + ", " + reg(rb));
  }
  if (string_registers(rt, n).count(kBaseReg)) b.restore_base();
}

void store_string_imm(Builder& b, const std::string& m) {
  const int n = string_length(b);
  const int rs = static_cast<int>(b.rng().below(32));
  const int ra = b.dest_except({0});
  const int o = b.scratch_offset(n, false);
  b.set_address(ra, static_cast<int>(kScratchOffset) + o);
  b.emit(m + " " + reg(rs) + ", " + reg(ra) + ", " + std::to_string(n & 31));
}

void store_string_indexed(Builder& b, const std::string& m) {
  Rng& rng = b.rng();
  const int n = rng.percent(70) ? string_length(b) : rng.range(0, 100);
  set_string_count(b, n);
  const int rs = static_cast<int>(rng.below(32));
  const int o = b.scratch_offset(std::max(n, 1), false);
  const int ra = b.dest_except({0});
  const int rb = b.dest_except({ra});
  const std::int32_t index = rng.range(-64, 64);
  b.set_address(ra, static_cast<int>(kScratchOffset) + o - index);
  b.set_reg(rb, static_cast<std::uint32_t>(index));
  b.emit(m + " " + reg(rs) + ", " + reg(ra) + ", " + reg(rb));
}

// Reservations: every lwarx is followed in its unit by the stwcx. that
// consumes the reservation, so none is left between units and each stwcx.
// has a defined outcome (success right after lwarx of the same word,
// failure without a reservation).
void reservation_pair(Builder& b, const std::string& m)  // lwarx
{
  Rng& rng = b.rng();
  const int o = 4 * static_cast<int>(rng.below(kScratchSize / 4));
  int ra = 0, rb;
  if (rng.percent(30)) {
    rb = b.dest();
    b.set_address(rb, static_cast<int>(kScratchOffset) + o);
  } else {
    ra = b.dest_except({0});
    rb = b.dest_except({ra});
    const std::int32_t index = 4 * rng.range(-16, 16);
    b.set_address(ra, static_cast<int>(kScratchOffset) + o - index);
    b.set_reg(rb, static_cast<std::uint32_t>(index));
  }
  const std::string address = (ra ? reg(ra) : std::string("0")) + ", " + reg(rb);
  const int rt = b.dest_except({ra, rb});
  b.emit(m + " " + reg(rt) + ", " + address);
  b.emit("stwcx. " + reg(b.src()) + ", " + address);
  if (rng.percent(30)) b.emit("stwcx. " + reg(b.src()) + ", " + address);
}

void store_conditional_alone(Builder& b, const std::string& m)  // stwcx. with no reservation
{
  const int rb = b.dest();
  b.set_address(rb, static_cast<int>(kScratchOffset + 4 * b.rng().below(kScratchSize / 4)));
  b.emit(m + " " + reg(b.src()) + ", 0, " + reg(rb));
}

// --- instructions with no visible effect here -----------------------------------------

void no_operands(Builder& b, const std::string& m) { b.emit(m); }

void cache_hint(Builder& b, const std::string& m) {
  const int rb = b.dest();
  b.set_address(rb, static_cast<int>(kScratchOffset + b.rng().below(kScratchSize)));
  b.emit(m + " 0, " + reg(rb));
}

// dcbz clears the 32-byte block holding the address; the scratch area is
// four such blocks (the records are aligned to 32 bytes).
void zero_block(Builder& b, const std::string& m) {
  const int rb = b.dest();
  b.set_address(rb, static_cast<int>(kScratchOffset + b.rng().below(kScratchSize)));
  b.emit(m + " 0, " + reg(rb));
}

void trap_never(Builder& b, const std::string& m)  // TO = 0: never traps
{
  if (m == "twi")
    b.emit(m + " 0, " + reg(b.src()) + ", " + std::to_string(b.simm()));
  else
    b.emit(m + " 0, " + reg(b.src()) + ", " + reg(b.src()));
}

// --- floating point -------------------------------------------------------------------

void fp_ab(Builder& b, const std::string& m)  // fadd, fsub, fdiv
{
  b.emit(m + " " + freg(b.fdest()) + ", " + freg(b.fsrc()) + ", " + freg(b.fsrc()));
}

void fp_ac(Builder& b, const std::string& m)  // fmul: FRT, FRA, FRC
{
  b.emit(m + " " + freg(b.fdest()) + ", " + freg(b.fsrc()) + ", " + freg(b.fsrc()));
}

void fp_acb(Builder& b, const std::string& m)  // fmadd, fmsub, fsel: FRT, FRA, FRC, FRB
{
  b.emit(m + " " + freg(b.fdest()) + ", " + freg(b.fsrc()) + ", " + freg(b.fsrc()) + ", " + freg(b.fsrc()));
}

// QEMU 7.2 negates fnmadd/fnmsub before rounding instead of after, which
// shows when rounding toward an infinity; the unit sets round to nearest
// or toward zero first, where the two orders agree.
void fp_negated_fused(Builder& b, const std::string& m) {
  b.emit("mtfsfi 7, " + std::to_string(b.rng().below(2)));
  fp_acb(b, m);
}

void fp_b(Builder& b, const std::string& m)  // fsqrt, frsp, fctiw, fmr, ...
{
  b.emit(m + " " + freg(b.fdest()) + ", " + freg(b.fsrc()));
}

void fp_reciprocal(Builder& b, const std::string& m) { b.emit(m + " " + freg(b.fdest()) + ", f31"); }

void fp_compare(Builder& b, const std::string& m) {
  b.emit(m + " " + crf(b) + ", " + freg(b.fsrc()) + ", " + freg(b.fsrc()));
  b.note_fp_compare();
}

// FPSCR writes stay clear of the enables (QEMU traps on an enabled
// exception, as with MSR[FE0 FE1] set), of NI, of FX and of the exception
// bits' 0-to-1 changes (QEMU sets FX on every exception raised, and not
// for mtfsb1), so both sides keep FX by the same rule.
void fp_rounding_mode(Builder& b, const std::string& m)  // mtfsfi
{
  b.emit(m + " 7, " + std::to_string(b.rng().below(4)));
}

void fp_clear_bit(Builder& b, const std::string& m)  // mtfsb0: not FX
{
  b.emit(m + " " + std::to_string(b.rng().range(1, 31)));
}

void fp_set_bit(Builder& b, const std::string& m)  // mtfsb1: FR, FI, FPRF, RN
{
  b.emit(m + " " + std::to_string(b.rng().pick(std::vector<int>{13, 14, 15, 16, 17, 18, 19, 30, 31})));
}

void fp_status_to_cr(Builder& b, const std::string& m)  // mcrfs: not field 0 (FX) nor 3 (FR)
{
  b.emit(m + " " + crf(b) + ", " + std::to_string(b.rng().pick(std::vector<int>{1, 2, 4, 5, 6, 7})));
}

const std::vector<Entry>& fp_table() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> t;
    for (const char* m : {"fadd", "fadds", "fsub", "fsubs", "fdiv", "fdivs"}) t.push_back({m, false, true, fp_ab});
    for (const char* m : {"fmul", "fmuls"}) t.push_back({m, false, true, fp_ac});
    for (const char* m : {"fmadd", "fmadds", "fmsub", "fmsubs", "fsel"}) t.push_back({m, false, true, fp_acb});
    for (const char* m : {"fnmadd", "fnmadds", "fnmsub", "fnmsubs"}) t.push_back({m, false, true, fp_negated_fused});
    for (const char* m : {"fsqrt", "fsqrts", "frsqrte", "frsp", "fctiw", "fctiwz", "fmr", "fneg", "fabs", "fnabs"})
      t.push_back({m, false, true, fp_b});
    t.push_back({"fres", false, true, fp_reciprocal});
    for (const char* m : {"fcmpu", "fcmpo"}) t.push_back({m, false, false, fp_compare});
    t.push_back({"mtfsfi", false, true, fp_rounding_mode});
    t.push_back({"mtfsb0", false, true, fp_clear_bit});
    t.push_back({"mtfsb1", false, true, fp_set_bit});
    t.push_back({"mcrfs", false, false, fp_status_to_cr});
    for (const char* m : {"lfs", "lfsu", "lfd", "lfdu", "stfs", "stfsu", "stfd", "stfdu"})
      t.push_back({m, false, false, load_store_d});
    for (const char* m : {"lfsx", "lfsux", "lfdx", "lfdux", "stfsx", "stfsux", "stfdx", "stfdux", "stfiwx"})
      t.push_back({m, false, false, load_store_x});
    return t;
  }();
  return entries;
}

const std::vector<Entry>& table() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> t;
    for (const char* m : {"add", "addc", "adde", "subf", "subfc", "subfe", "mullw"})
      t.push_back({m, true, true, three_regs});
    for (const char* m : {"mulhw", "mulhwu"}) t.push_back({m, false, true, three_regs});
    for (const char* m : {"addme", "addze", "subfme", "subfze", "neg"}) t.push_back({m, true, true, two_regs});
    for (const char* m : {"addi", "addis", "addic", "addic.", "subfic", "mulli"})
      t.push_back({m, false, false, reg_reg_simm});
    for (const char* m : {"divw", "divwu"}) t.push_back({m, true, true, divide});
    for (const char* m : {"and", "or", "xor", "nand", "nor", "eqv", "andc", "orc"})
      t.push_back({m, false, true, logical3});
    for (const char* m : {"andi.", "andis.", "ori", "oris", "xori", "xoris"})
      t.push_back({m, false, false, logical_imm});
    for (const char* m : {"extsb", "extsh", "cntlzw"}) t.push_back({m, false, true, two_regs});
    for (const char* m : {"slw", "srw", "sraw"}) t.push_back({m, false, true, shift_reg});
    t.push_back({"srawi", false, true, shift_imm});
    t.push_back({"rlwinm", false, true, rotate_imm});
    t.push_back({"rlwimi", false, true, rotate_imm});
    t.push_back({"rlwnm", false, true, rotate_reg});
    t.push_back({"cmp", false, false, compare_regs});
    t.push_back({"cmpl", false, false, compare_regs});
    t.push_back({"cmpi", false, false, compare_simm});
    t.push_back({"cmpli", false, false, compare_uimm});
    for (const char* m : {"crand", "crnand", "cror", "crxor", "crnor", "creqv", "crandc", "crorc"})
      t.push_back({m, false, false, cr_logical});
    t.push_back({"mcrf", false, false, move_cr_field});
    t.push_back({"mcrxr", false, false, cr_from_xer});
    for (const char* m : {"mfcr", "mfxer", "mflr", "mfctr"}) t.push_back({m, false, false, move_from});
    for (const char* m : {"mtlr", "mtctr"}) t.push_back({m, false, false, move_to});
    t.push_back({"mtcrf", false, false, move_to_cr});
    t.push_back({"mtxer", false, false, move_to_xer});
    for (const char* m : {"b", "bl", "ba", "bla"}) t.push_back({m, false, false, branch});
    for (const char* m : {"bc", "bcl"}) t.push_back({m, false, false, branch_conditional});
    for (const char* m : {"bca", "bcla"}) t.push_back({m, false, false, branch_absolute_conditional});
    for (const char* m : {"bclr", "bclrl", "bcctr", "bcctrl"}) t.push_back({m, false, false, branch_to_register});
    for (const char* m :
         {"lbz", "lbzu", "lhz", "lhzu", "lha", "lhau", "lwz", "lwzu", "stb", "stbu", "sth", "sthu", "stw", "stwu"})
      t.push_back({m, false, false, load_store_d});
    for (const char* m : {"lbzx", "lbzux", "lhzx", "lhzux", "lhax", "lhaux", "lwzx", "lwzux", "stbx", "stbux", "sthx",
                          "sthux", "stwx", "stwux", "lhbrx", "lwbrx", "sthbrx", "stwbrx"})
      t.push_back({m, false, false, load_store_x});
    t.push_back({"lmw", false, false, load_multiple});
    t.push_back({"stmw", false, false, store_multiple});
    t.push_back({"lswi", false, false, load_string_imm});
    t.push_back({"lswx", false, false, load_string_indexed});
    t.push_back({"stswi", false, false, store_string_imm});
    t.push_back({"stswx", false, false, store_string_indexed});
    t.push_back({"lwarx", false, false, reservation_pair});
    t.push_back({"stwcx.", false, false, store_conditional_alone});
    t.push_back({"dcbz", false, false, zero_block});
    for (const char* m : {"sync", "isync", "eieio"}) t.push_back({m, false, false, no_operands});
    for (const char* m : {"dcbt", "dcbtst", "dcbf", "dcbst", "icbi"}) t.push_back({m, false, false, cache_hint});
    for (const char* m : {"tw", "twi"}) t.push_back({m, false, false, trap_never});
    return t;
  }();
  return entries;
}

// Uniform over the table, so every mnemonic family is equally likely.
const Entry& pick_entry(Rng& rng) {
  const auto& t = table();
  return t[rng.below(static_cast<std::uint32_t>(t.size()))];
}

// FPRs biased to special values (f31 nonzero); FPSCR with a random
// rounding mode, and either no status or FX with random sticky and result
// bits (VX as their summary; no enables, no NI).
void initial_fp_state(Builder& b, MachineState& s) {
  Rng& rng = b.rng();
  for (auto& f : s.fpr) f = b.fvalue();
  if ((s.fpr[31] << 1) == 0) s.fpr[31] = 0x3ff0000000000000;
  s.fpscr = rng.below(4);
  if (rng.percent(50)) {
    const std::uint32_t vx_causes = 0x01f80700;  // VXSNAN..VXVC, VXSOFT, VXSQRT, VXCVI
    const std::uint32_t status = rng.u32() & (0x1e000000 | vx_causes | 0x0007f000);  // OX UX ZX XX, FR FI FPRF
    s.fpscr |= 0x80000000u | status | ((status & vx_causes) ? 0x20000000u : 0);
  }
}

MachineState initial_state(Builder& b) {
  Rng& rng = b.rng();
  MachineState s;
  for (int r = 0; r < 31; ++r) s.gpr[r] = b.value();
  s.cr = rng.percent(20) ? b.value() : rng.u32();
  s.xer = (rng.u32() & 0xe0000000u) | rng.below(128);
  s.lr = b.value();
  const std::uint32_t kind = rng.below(100);
  s.ctr = kind < 35 ? rng.below(3) : kind < 55 ? b.value() : rng.u32();
  for (auto& byte : s.scratch)
    byte = rng.percent(20) ? rng.pick(std::vector<std::uint8_t>{0x00, 0xff, 0x80, 0x7f}) : rng.below(256);
  return s;
}

}  // namespace

Sequence generate_sequence(std::uint64_t seed, std::uint64_t index, const GeneratorOptions& options) {
  Rng rng(sequence_stream(seed, index));
  Sequence seq;
  seq.seed = seed;
  seq.index = index;
  Builder b(rng, seq);
  seq.initial = initial_state(b);
  if (options.floating_point) initial_fp_state(b, seq.initial);
  const int units = rng.range(options.min_units, options.max_units);
  for (int i = 0; i < units; ++i) {
    const auto& fp = fp_table();
    const Entry& e = options.floating_point && rng.percent(75) ? fp[rng.below(static_cast<std::uint32_t>(fp.size()))]
                                                               : pick_entry(rng);
    e.generate(b, variant(b, e));
    b.end_unit();
  }
  b.finish();
  if (b.fp_compare_emitted()) b.emit("fadd f0, f1, f2");
  return seq;
}

static std::vector<std::string> mnemonics_of(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    out.push_back(e.mnemonic);
    if (e.has_oe) out.push_back(e.mnemonic + "o");
    if (e.has_rc) out.push_back(e.mnemonic + ".");
    if (e.has_oe && e.has_rc) out.push_back(e.mnemonic + "o.");
  }
  return out;
}

const std::vector<std::string>& covered_mnemonics() {
  static const std::vector<std::string> names = mnemonics_of(table());
  return names;
}

const std::vector<std::string>& covered_fp_mnemonics() {
  static const std::vector<std::string> names = mnemonics_of(fp_table());
  return names;
}

}  // namespace sim_diff
