#include "random_program.hpp"

#include <elf.h>

#include <algorithm>
#include <stdexcept>

#include "isa.hpp"
#include "machine.hpp"
#include "rng.h"
#include "test_machine.hpp"

namespace engine_diff {
namespace {

using u32 = std::uint32_t;
using ppcsim::Form;

struct Area {
  u32 base;
  u32 size;   // memory size; the file holds random bytes for all of it
  u32 flags;  // PF_R | PF_W | PF_X
};

// The code area comes first and holds the entry point. Layouts cover what
// the engines treat differently: stores into code, execution of data or of
// the stack, regions sharing a page (checked byte by byte), both ends of the
// address space.
struct Layout {
  std::string_view name;
  std::vector<Area> areas;
  bool executable_stack = false;  // a PT_GNU_STACK header with PF_X
};

constexpr u32 R = PF_R, W = PF_W, X = PF_X;

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = {
      {"code r-x, data rw-", {{0x10000000, 0x1000, R | X}, {0x10010000, 0x2000, R | W}}},
      {"code rwx, data rw-", {{0x10000000, 0x1000, R | W | X}, {0x10010000, 0x2000, R | W}}},
      {"code rwx, data rwx", {{0x10000000, 0x1000, R | W | X}, {0x10010000, 0x2000, R | W | X}}},
      {"code r-x, data rwx", {{0x10000000, 0x1000, R | X}, {0x10010000, 0x2000, R | W | X}}},
      {"code r-x and data rw- on one page", {{0x10000000, 0x800, R | X}, {0x10000800, 0x1800, R | W}}},
      {"code rwx and data rw- on one page", {{0x10000000, 0xa00, R | W | X}, {0x10000a00, 0x1600, R | W}}},
      {"code on the last page", {{0xfffff000, 0x1000, R | X}, {0xffffd000, 0x2000, R | W}}},
      {"code rwx at 0 and on the last page", {{0xfffff000, 0x1000, R | W | X}, {0, 0x1000, R | W | X}}},
      {"code r-x, data rw-, stack rwx", {{0x10000000, 0x1000, R | X}, {0x10010000, 0x2000, R | W}}, true},
      {"code rwx, data rwx, stack rwx", {{0x10000000, 0x1000, R | W | X}, {0x10010000, 0x2000, R | W | X}}, true},
  };
  return all;
}

constexpr u32 hi(u32 v) { return v >> 16; }
constexpr u32 lo(u32 v) { return v & 0xffff; }
constexpr u32 lis(u32 rt, u32 v) { return 15u << 26 | rt << 21 | v; }
constexpr u32 ori(u32 ra, u32 rs, u32 v) { return 24u << 26 | rs << 21 | ra << 16 | v; }
constexpr u32 mtspr(u32 spr, u32 rs) { return 31u << 26 | rs << 21 | (spr & 31) << 16 | (spr >> 5) << 11 | 467u << 1; }
constexpr u32 mtcrf_all(u32 rs) { return 31u << 26 | rs << 21 | 0xffu << 12 | 144u << 1; }
constexpr u32 stw(u32 rs, u32 ra, int d) { return 36u << 26 | rs << 21 | ra << 16 | (static_cast<u32>(d) & 0xffffu); }
constexpr u32 addi(u32 rt, u32 ra, int v) { return 14u << 26 | rt << 21 | ra << 16 | (static_cast<u32>(v) & 0xffffu); }
constexpr u32 kBctr = 0x4e800420, kBctrl = 0x4e800421, kBlr = 0x4e800020, kLi0_1 = 0x38000001, kSc = 0x44000002;
constexpr u32 kSpr[] = {1, 8, 9};  // XER, LR, CTR: the ones user code may name

// XER, LR, CTR and CR set through r0 (3 words each), a nop, then r0..r31.
constexpr u32 kPrologueWords = 4 * 3 + 1 + 32 * 2;

class Generator {
 public:
  Generator(Source& s, const Layout& l) : s_(s), layout_(l) {}

  Program make() {
    const Area& code = layout_.areas[0];
    const u32 words = code.size / 4;
    body_len_ = 8 + s_.below(std::min<u32>(200, words - kPrologueWords - 16));
    body_at_ = code.base + 4 * kPrologueWords;

    std::vector<u32> image;
    // XER, LR, CTR and CR through r0, then every GPR.
    for (const u32 spr : {1u, 8u, 9u})
      push_set(image, 0, spr == 1 ? xer_value() : value()), image.push_back(mtspr(spr, 0));
    push_set(image, 0, s_.u32()), image.push_back(mtcrf_all(0));
    image.push_back(0x60000000);  // nop: keeps the prologue a fixed length
    for (u32 r = 0; r < 32; ++r) push_set(image, r, initial(r));
    if (image.size() != kPrologueWords) throw std::logic_error("engine_diff: the prologue changed length");
    // Most random bodies fault early: half the programs that may run code
    // on the stack do so first.
    if (layout_.executable_stack && s_.percent(50)) code_on_the_stack(image);
    for (u32 k = 0; k < body_len_; ++k) body_word(image);
    switch (s_.below(3)) {
      case 0:
        image.push_back(kLi0_1), image.push_back(kSc);
        break;
      case 1:
        break;  // runs on into whatever follows
      default:
        image.push_back(insn_word());
        break;
    }
    while (image.size() < words) image.push_back(s_.percent(50) ? insn_word() : 0);
    image.resize(words);

    std::vector<simtest::SegmentSpec> segments;
    for (std::size_t k = 0; k < layout_.areas.size(); ++k) {
      const Area& a = layout_.areas[k];
      std::vector<u32> fill = k == 0 ? image : std::vector<u32>(a.size / 4);
      if (k != 0)
        for (u32& w : fill) w = s_.percent(30) ? insn_word() : s_.percent(50) ? value() : s_.u32();
      segments.push_back({a.base, simtest::words_to_bytes(fill), a.size, a.flags});
    }
    if (layout_.executable_stack) segments.push_back({0, {}, 0, R | W | X, PT_GNU_STACK});
    return Program{layout_.name, simtest::build_elf(code.base, segments, 4096)};
  }

 private:
  void push_set(std::vector<u32>& out, u32 reg, u32 v) {
    out.push_back(lis(reg, hi(v)));
    out.push_back(ori(reg, reg, lo(v)));
  }

  // r1 the stack pointer, kSmall* small numbers and kBase* addresses at
  // first (memory forms mostly name those), the others anything.
  static constexpr u32 kSmallFirst = 6, kSmallLast = 9, kBaseFirst = 10, kBaseLast = 20;
  u32 initial(u32 r) {
    if (r == 1) return stack_pointer();
    if (r == 0 || (r >= kSmallFirst && r <= kSmallLast)) return s_.percent(50) ? small() : 4 * s_.below(32);
    if (r >= kBaseFirst && r <= kBaseLast) return address();
    return value();
  }
  u32 pick_reg(u32 first, u32 last) { return first + s_.below(last - first + 1); }

  u32 small() { return static_cast<u32>(static_cast<int>(s_.below(33)) - 16); }
  u32 stack_pointer() {
    const u32 top = ppcsim::kStackTop - static_cast<u32>(ppcsim::kStackRoom);
    return s_.percent(90) ? top : top - 4 * s_.below(64);
  }
  u32 xer_value() { return (s_.u32() & 0xe0000000u) | s_.below(s_.percent(50) ? 16 : 128); }

  u32 in_area(const Area& a) {
    const u32 off = s_.percent(70) ? 4 * s_.below(a.size / 4) : s_.below(a.size + 64);
    return a.base + off - (s_.percent(10) ? 32 : 0);
  }

  u32 address() {
    switch (s_.below(5)) {
      case 0:
        return body_at_ + 4 * s_.below(body_len_ + 4);
      case 1:
      case 2:
        return in_area(layout_.areas[1 + s_.below(static_cast<u32>(layout_.areas.size() - 1))]);
      case 3:
        return in_area(layout_.areas[0]);
      default:
        return ppcsim::kStackTop - 4 - 4 * s_.below(kStackSize / 4 + 8);
    }
  }

  u32 value() {
    switch (s_.below(6)) {
      case 0:
      case 1:
        return address();
      case 2:
        return small();
      case 3:
        return 0xfffffff0u + s_.below(16);
      case 4:
        return insn_word();
      default:
        return s_.u32();
    }
  }

  u32 with_ra(u32 w, u32 ra) { return (w & ~(31u << 16)) | ra << 16; }
  u32 with_rb(u32 w, u32 rb) { return (w & ~(31u << 11)) | rb << 11; }

  // A valid encoding of a random table row, with fields drawn so that the
  // instruction often does something: small offsets, nearby branch targets,
  // special registers that exist.
  u32 insn_word() {
    const auto table = ppcsim::insn_table();
    for (int attempt = 0; attempt < 4; ++attempt) {
      const ppcsim::InsnInfo& e = table[s_.below(static_cast<u32>(table.size()))];
      u32 w = s_.u32();
      w = (w & 0x03ffffffu) | static_cast<u32>(e.primary) << 26;
      if (e.xo >= 0) {
        const bool nine_bits = e.form == Form::XO || e.form == Form::XO_UNARY || e.form == Form::XO_NOOE;
        const u32 mask = nine_bits ? 0x1ffu : 0x3ffu;
        w = (w & ~(mask << 1)) | (static_cast<u32>(e.xo) & mask) << 1;
      }
      w = shape(e.form, w);
      ppcsim::Decoded d;
      if (ppcsim::decode(w, d)) return w;
    }
    return s_.u32();
  }

  u32 shape(Form f, u32 w) {
    const bool nearby = s_.percent(75);
    switch (f) {
      case Form::D_MEM:
      case Form::D_MEMU:
      case Form::D_FMEM:
      case Form::D_FMEMU:
        if (nearby)
          w = with_ra((w & ~0xffffu) | (static_cast<u32>(static_cast<int>(s_.below(129)) - 64) & 0xffffu),
                      pick_reg(kBaseFirst, kBaseLast));
        break;
      case Form::X_MEM:
      case Form::X_MEMU:
      case Form::X_FMEM:
      case Form::X_FMEMU:
      case Form::X_CACHE:
        if (nearby) w = with_rb(with_ra(w, pick_reg(kBaseFirst, kBaseLast)), pick_reg(kSmallFirst, kSmallLast));
        break;
      case Form::X_LSWI:
        if (nearby) w = with_ra(w, pick_reg(kBaseFirst, kBaseLast));
        break;
      case Form::B:
        if (nearby)
          w = (w & ~0xfffeu) | ((static_cast<u32>(static_cast<int>(s_.below(41)) - 20) * 4) & 0xfffcu) | (w & 1);
        break;
      case Form::I:
        if (nearby) w = (w & 0xfc000001u) | ((static_cast<u32>(static_cast<int>(s_.below(41)) - 20) * 4) & 0x03fffffcu);
        break;
      case Form::XFX_MFSPR:
      case Form::XFX_MTSPR:
        if (nearby) {
          const u32 spr = kSpr[s_.below(3)];
          w = (w & ~(0x3ffu << 11)) | (spr & 31) << 16 | (spr >> 5) << 11;
        }
        break;
      default:
        break;
    }
    return w;
  }

  void body_word(std::vector<u32>& out) {
    const u32 pick = s_.below(100);
    if (pick < 8) {
      out.push_back(s_.u32());
    } else if (pick < 11) {
      // An indirect branch to a register's value: into the code, the data, anywhere.
      const bool ctr = s_.percent(50);
      out.push_back(mtspr(ctr ? 9 : 8, 2 + s_.below(30)));
      out.push_back(ctr ? kBctr : kBlr);
    } else if (pick < 13) {
      out.push_back(kLi0_1 - 1 + s_.below(4));  // li r0,0..3
      out.push_back(kSc);
    } else if (pick < 17) {
      store_into_itself(out);
    } else if (pick < 19) {
      code_on_the_stack(out);
    } else if (pick < 22) {
      short_forward_branch(out);
    } else if (pick < 24) {
      shifted_copies_stored(out);
    } else if (pick < 26) {
      operations_with_accesses_between(out);
    } else {
      out.push_back(insn_word());
    }
  }

  // A store whose effective address is its own word, or the word before or
  // after it: RA (and RB) are set just before it.
  void store_into_itself(std::vector<u32>& out) {
    const auto table = ppcsim::insn_table();
    const ppcsim::InsnInfo* e = nullptr;
    while (!e) {
      const ppcsim::InsnInfo& c = table[s_.below(static_cast<u32>(table.size()))];
      if (c.mnemonic.starts_with("st") || c.mnemonic == "dcbz") e = &c;
    }
    const u32 ra = pick_reg(kBaseFirst, kBaseLast), rb = pick_reg(kSmallFirst, kSmallLast);
    const bool indexed = e->xo >= 0;
    const u32 offset = indexed ? 4 * s_.below(3) : 0;
    // The store's own address: after lis/ori of RA (and li of RB).
    const u32 self = layout_.areas[0].base + 4 * static_cast<u32>(out.size() + 2 + (indexed ? 1 : 0));
    const u32 target = self + 4 * s_.below(3) - 4 - offset;
    push_set(out, ra, target);
    if (indexed) out.push_back(14u << 26 | rb << 21 | offset);  // li rb,offset
    u32 w = (s_.u32() & 0x03ffffffu) | static_cast<u32>(e->primary) << 26;
    if (indexed)
      w = with_rb((w & ~(0x3ffu << 1)) | static_cast<u32>(e->xo) << 1, rb);
    else if (e->form != Form::X_LSWI)
      w &= ~0xffffu;  // D = 0
    out.push_back(with_ra(w, ra));
  }

  // Registers that the arithmetic of the shapes below writes: neither the
  // stack pointer nor the small numbers and addresses that memory forms name.
  u32 free_reg() {
    static constexpr u32 kFree[] = {3, 4, 5, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    return kFree[s_.below(std::size(kFree))];
  }

  // One instruction that the translator runs inside a select (no handler,
  // CR, XER or memory), or now and then one that is not.
  u32 plain_arithmetic() {
    const u32 t = free_reg(), a = s_.percent(80) ? free_reg() : s_.below(32), b = free_reg();
    const u32 imm =
        s_.percent(50) ? static_cast<u32>(static_cast<int>(s_.below(65)) - 32) & 0xffffu : s_.u32() & 0xffffu;
    static constexpr u32 kD[] = {14, 15, 7, 24, 25, 26, 27};                  // addi addis mulli ori oris xori xoris
    static constexpr u32 kXo[] = {266, 40, 235, 104};                         // add subf mullw neg
    static constexpr u32 kLogic[] = {28, 444, 316, 124, 476, 284, 954, 922};  // and or xor nor nand eqv extsb extsh
    switch (s_.below(s_.percent(10) ? 5 : 4)) {
      case 0: {
        const u32 po = kD[s_.below(std::size(kD))];
        return po >= 24 ? po << 26 | a << 21 | t << 16 | imm : po << 26 | t << 21 | a << 16 | imm;
      }
      case 1:
        return 31u << 26 | t << 21 | a << 16 | b << 11 | kXo[s_.below(std::size(kXo))] << 1;
      case 2: {
        const u32 xo = kLogic[s_.below(std::size(kLogic))];
        return 31u << 26 | a << 21 | t << 16 | (xo == 954 || xo == 922 ? 0 : b << 11) | xo << 1;  // extsb, extsh: no rB
      }
      case 3:
        return 21u << 26 | a << 21 | t << 16 | s_.below(32) << 11 | s_.below(32) << 6 | s_.below(32) << 1;
      default:
        return insn_word();
    }
  }

  // A compare and a conditional branch on its field over 1-4 arithmetic
  // instructions (now and then none or five): the translator's select.
  void short_forward_branch(std::vector<u32>& out) {
    const u32 field = s_.percent(60) ? 0 : s_.below(8), a = free_reg(), b = s_.below(32);
    switch (s_.below(5)) {
      case 0:
        out.push_back(31u << 26 | field << 23 | a << 16 | b << 11);  // cmpw
        break;
      case 1:
        out.push_back(31u << 26 | field << 23 | a << 16 | b << 11 | 32u << 1);  // cmplw
        break;
      case 2:
        out.push_back(11u << 26 | field << 23 | a << 16 | (s_.u32() & 0xffffu));  // cmpwi
        break;
      case 3:
        out.push_back(10u << 26 | field << 23 | a << 16 | s_.below(64));  // cmplwi
        break;
      default:
        break;  // on whatever set the field last
    }
    const u32 skipped = s_.percent(90) ? 1 + s_.below(4) : 5 * s_.below(2);
    const u32 bo = s_.percent(50) ? 12 : 4, bi = 4 * field + s_.below(s_.percent(90) ? 3 : 4);
    out.push_back(16u << 26 | bo << 21 | bi << 16 | 4 * (skipped + 1));
    for (u32 k = 0; k < skipped; ++k) out.push_back(plain_arithmetic());
  }

  // A register's bytes stored one by one (or as halfwords) from copies
  // shifted by whole bytes, in either byte order, now and then out of
  // order: the translator merges such stores into one.
  void shifted_copies_stored(std::vector<u32>& out) {
    const u32 value = free_reg(), base = pick_reg(kBaseFirst, kBaseLast);
    u32 copy[4] = {value, free_reg(), free_reg(), free_reg()};
    for (u32 k = 1; k < 4; ++k)
      if (copy[k] != value)
        out.push_back(21u << 26 | value << 21 | copy[k] << 16 | (32 - 8 * k) << 11 | 8 * k << 6 | 31u << 1);
    const bool halves = s_.percent(25), big = s_.percent(50), shuffled = s_.percent(15);
    const int d = static_cast<int>(s_.below(129)) - 64;
    const u32 n = halves ? 2 : 4;
    for (u32 k = 0; k < n; ++k) {
      const u32 at = shuffled ? s_.below(n) : k;
      const u32 byte = halves ? 2 * (big ? 1 - at : at) : big ? 3 - at : at;  // of the value, 0 the lowest
      const u32 rs = copy[byte];
      const u32 po = halves ? 44 : 38;  // sth, stb
      out.push_back(po << 26 | rs << 21 | base << 16 |
                    (static_cast<u32>(d + static_cast<int>(at * (halves ? 2 : 1))) & 0xffffu));
    }
  }

  // Two floating-point operations with up to three loads, stores or sign
  // moves between: the translator leaves the first one's FPSCR status to
  // the second (its operands or residual kept in xmm registers) and keeps
  // FPRs in xmm registers across them.
  void operations_with_accesses_between(std::vector<u32>& out) {
    const auto base = [this] { return pick_reg(kBaseFirst, kBaseLast); };
    const auto d = [this] { return static_cast<u32>(8 * (static_cast<int>(s_.below(17)) - 8)) & 0xffffu; };
    const auto fpr = [this] { return s_.below(8); };
    const auto operation = [&] {
      static constexpr u32 kXo[] = {21, 20, 25};  // fadd fsub fmul (frc for fmul)
      const u32 xo = kXo[s_.below(3)], po = s_.percent(75) ? 63 : 59;
      const u32 c = xo == 25 ? fpr() : 0, b = xo == 25 ? 0 : fpr();
      return po << 26 | fpr() << 21 | fpr() << 16 | b << 11 | c << 6 | xo << 1;
    };
    if (s_.percent(50)) out.push_back(50u << 26 | fpr() << 21 | base() << 16 | d());  // lfd
    out.push_back(operation());
    for (u32 k = s_.below(4); k > 0; --k) {
      static constexpr u32 kSign[] = {72, 40, 264, 136};  // fmr fneg fabs fnabs
      switch (s_.below(4)) {
        case 0:
          out.push_back(50u << 26 | fpr() << 21 | base() << 16 | d());  // lfd
          break;
        case 1:
          out.push_back(54u << 26 | fpr() << 21 | base() << 16 | d());  // stfd
          break;
        case 2:
          out.push_back(63u << 26 | fpr() << 21 | fpr() << 11 | kSign[s_.below(4)] << 1);
          break;
        default:
          out.push_back((s_.percent(50) ? 32u : 36u) << 26 | free_reg() << 21 | base() << 16 |
                        (d() & 0xfffcu));  // lwz, stw
          break;
      }
    }
    out.push_back(operation());
    if (s_.percent(50)) out.push_back(54u << 26 | fpr() << 21 | base() << 16 | d());  // stfd
  }

  // A few words stored below the stack pointer and called (bctrl), the last
  // one a blr back: code in the stack, which runs where the stack is
  // executable and faults where it is not.
  void code_on_the_stack(std::vector<u32>& out) {
    const int at = -16 - 4 * static_cast<int>(s_.below(64));
    const u32 n = 1 + s_.below(4);
    for (u32 k = 0; k <= n; ++k) {
      push_set(out, 0, k < n ? insn_word() : kBlr);
      out.push_back(stw(0, 1, at + 4 * static_cast<int>(k)));
    }
    out.push_back(addi(0, 1, at));
    out.push_back(mtspr(9, 0));
    out.push_back(kBctrl);
  }

  Source& s_;
  const Layout& layout_;
  u32 body_len_ = 0;
  u32 body_at_ = 0;
};

class SeededSource final : public Source {
 public:
  explicit SeededSource(std::uint64_t stream) : rng_(stream) {}
  std::uint32_t u32() override { return rng_.u32(); }

 private:
  sim_diff::Rng rng_;
};

}  // namespace

Program random_program(Source& source) {
  const auto& all = layouts();
  return Generator(source, all[source.below(static_cast<u32>(all.size()))]).make();
}

Program program_for(std::uint64_t seed, std::uint64_t index) {
  SeededSource s(sim_diff::sequence_stream(seed, index));
  return random_program(s);
}

std::vector<std::string_view> layout_names() {
  std::vector<std::string_view> names;
  for (const Layout& l : layouts()) names.push_back(l.name);
  return names;
}

}  // namespace engine_diff
