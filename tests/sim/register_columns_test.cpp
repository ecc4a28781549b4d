// The table's reads, writes and flow columns against the handlers
// themselves: every row's handler runs on random words and random states,
// and (1) whatever it changes is inside the row's write set, (2) changing
// everything outside its read set changes nothing it produces, and what it
// writes without reading it writes whenever it completes, (3) it changes
// the pc only when the row says Jump, and a Jump row does. And the
// translation column against the translator's emitters: (4) the family it
// names handles some of the row's words, no other family handles any, and a
// word left to the handler gets no code from the emitter.
#include <elf.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <sstream>

#include "disasm.hpp"
#include "insn_registers.hpp"
#include "jit_block.hpp"
#include "sem_call.hpp"
#include "test_machine.hpp"

namespace {

using ppcsim::Cpu;
using ppcsim::RegisterMask;

constexpr std::uint32_t kPc = simtest::kCode;
constexpr std::uint32_t kMem = 0x20000000, kMemSize = 8u << 10;  // writable data
constexpr std::uint32_t kNear = kMem + kMemSize / 2;             // pointers land around here
constexpr int kTrials = 200;                                     // per table row
namespace fpscr = ppcsim::fpscr;
constexpr std::uint32_t kExceptionEnables = fpscr::kVE | fpscr::kOE | fpscr::kUE | fpscr::kZE | fpscr::kXE;

using StepFn = ppcsim::sem::Step (*)(ppcsim::Machine&, const ppcsim::Insn&, std::uint32_t);
const StepFn kSteps[] = {
#define INSN(id, ...)                                                                                      \
  &ppcsim::sem::step<ppcsim::id, 0>, &ppcsim::sem::step<ppcsim::id, 1>, &ppcsim::sem::step<ppcsim::id, 2>, \
      &ppcsim::sem::step<ppcsim::id, 3>,
#include "insn_table.def"
#undef INSN
};

// Each register (or group of bits kept together) once, with the mask bit
// that names it; r32 and the pc belong to no instruction's write set.
template <class Cpu, class F>
void each_location(Cpu& c, F&& f) {
  for (unsigned n = 0; n < 32; ++n) f(RegisterMask{.gpr = 1u << n}, c.r[n]);
  for (unsigned n = 0; n < 32; ++n) f(RegisterMask{.fpr = 1u << n}, c.f[n]);
  for (unsigned n = 0; n < 8; ++n) f(RegisterMask{.cr = static_cast<std::uint8_t>(1u << n)}, c.cr[n]);
  f(RegisterMask{.other = ppcsim::kUseLr}, c.lr);
  f(RegisterMask{.other = ppcsim::kUseCtr}, c.ctr);
  f(RegisterMask{.other = ppcsim::kUseSo}, c.so);
  f(RegisterMask{.other = ppcsim::kUseOv}, c.ov);
  f(RegisterMask{.other = ppcsim::kUseCa}, c.ca);
  f(RegisterMask{.other = ppcsim::kUseXerCount}, c.xer_bytes);
  f(RegisterMask{.other = ppcsim::kUseXerOther}, c.xer_reserved);
  f(RegisterMask{.other = ppcsim::kUseFpscr}, c.fpscr);
  f(RegisterMask{.other = ppcsim::kUseReservation}, c.reserved);
  f(RegisterMask{.other = ppcsim::kUseReservation}, c.reservation);
  f(RegisterMask{}, c.r[32]);
  f(RegisterMask{}, c.pc);
}

bool inside(const RegisterMask& location, const RegisterMask& set) {
  return (location.gpr & set.gpr) || (location.fpr & set.fpr) || (location.cr & set.cr) || (location.other & set.other);
}

std::string name_of(const RegisterMask& l) {
  std::ostringstream o;
  if (l.gpr) o << "r" << std::countr_zero(l.gpr);
  if (l.fpr) o << "f" << std::countr_zero(l.fpr);
  if (l.cr) o << "cr" << std::countr_zero(l.cr);
  const char* names[] = {"lr",        "ctr",   "so",          "ov",     "ca",        "xer-count",
                         "xer-other", "fpscr", "reservation", "memory", "fault-kind"};
  if (l.other) o << names[std::countr_zero(l.other)];
  if (l == RegisterMask{}) o << "r32 or pc";
  return o.str();
}

// Values that make accesses land in memory, small counts, extremes.
class Random {
 public:
  explicit Random(std::uint32_t seed) : g_(seed) {}
  std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(g_); }
  std::uint32_t word() { return static_cast<std::uint32_t>(g_()); }
  std::uint32_t gpr() {
    static constexpr std::uint32_t special[] = {0, 1, 31, 32, 0x7fffffff, 0x80000000, 0xffffffff};
    switch (below(4)) {
      case 0:
        return kNear - 0x800 + below(0x1000);
      case 1:
        return below(0x800);
      case 2:
        return special[below(std::size(special))];
      default:
        return word();
    }
  }
  std::uint64_t fpr() {
    static constexpr std::uint64_t special[] = {0,
                                                0x8000000000000000,
                                                0x3ff0000000000000,
                                                0x7ff0000000000000,
                                                0x7ff8000000000000,
                                                0x7ff4000000000000,
                                                0x0000000000000001,
                                                0x47efffffe0000000,
                                                0x41e0000000000000,
                                                0xc1e0000000000000};
    return below(2) ? special[below(std::size(special))] : (std::uint64_t{word()} << 32 | word());
  }
  template <class T>
  void fill(RegisterMask l, T& v) {
    if (l.gpr || l.other & ppcsim::kUseLr || l.other & ppcsim::kUseCtr)
      v = static_cast<T>(gpr());
    else if (l.fpr)
      v = static_cast<T>(fpr());
    else if (l.cr)
      v = static_cast<T>(below(16));
    else if (l.other & (ppcsim::kUseSo | ppcsim::kUseOv | ppcsim::kUseCa))
      v = static_cast<T>(below(2));
    else if (l.other & ppcsim::kUseXerCount)
      v = static_cast<T>(below(128));
    else if (l.other & ppcsim::kUseXerOther)
      v = static_cast<T>(word() & Cpu::kXerReservedKept);
    else if (l.other & ppcsim::kUseFpscr)  // half the time with every exception disabled
      v = static_cast<T>(word() & ~ppcsim::fpscr::kReserved & (below(2) ? ~0u : ~kExceptionEnables));
    else if (l.other & ppcsim::kUseReservation)
      v = static_cast<T>(sizeof(T) == 1 ? below(2) : gpr());
  }
  // Memory: a random image, changed by one random word XORed into each.
  void fill(std::vector<std::uint8_t>& bytes) {
    static const std::vector<std::uint8_t> image = [&] {
      std::vector<std::uint8_t> v(kMemSize);
      for (auto& x : v) x = static_cast<std::uint8_t>(word());
      return v;
    }();
    const std::uint32_t w = word();
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = image[k] ^ static_cast<std::uint8_t>(w >> (8 * (k & 3)));
  }

 private:
  std::mt19937_64 g_;
};

// A random word of the row: its opcodes, everything else random (the
// special register of mfspr/mtspr mostly one that user code reaches).
std::uint32_t random_word(Random& rnd, ppcsim::InsnId id) {
  const ppcsim::InsnInfo& row = ppcsim::insn_table()[id];
  for (;;) {
    std::uint32_t w = (rnd.word() & 0x03ffffff) | static_cast<std::uint32_t>(row.primary) << 26;
    if (row.xo >= 0) {
      using ppcsim::Form;
      const bool a_form = row.form == Form::A_FARITH || row.form == Form::A_FMUL || row.form == Form::A_FMADD ||
                          row.form == Form::A_FUNARY;
      const bool xo_form = row.form == Form::XO || row.form == Form::XO_UNARY || row.form == Form::XO_NOOE;
      const std::uint32_t bits = a_form ? 0x1f : xo_form ? 0x1ff : 0x3ff;
      w = (w & ~(bits << 1)) | static_cast<std::uint32_t>(row.xo) << 1;
    }
    // Displacements mostly small, so that D-form accesses land in memory.
    using ppcsim::Form;
    if ((row.form == Form::D_MEM || row.form == Form::D_MEMU || row.form == Form::D_FMEM ||
         row.form == Form::D_FMEMU) &&
        rnd.below(4))
      w = (w & ~0xffffu) | ((rnd.below(0x800) - 0x400) & 0xffff);
    if ((row.form == ppcsim::Form::XFX_MFSPR || row.form == ppcsim::Form::XFX_MTSPR) && rnd.below(4)) {
      const std::uint32_t spr = std::array<std::uint32_t, 3>{1, 8, 9}[rnd.below(3)];
      w = (w & ~(0x3ffu << 11)) | (spr & 31) << 16 | (spr >> 5) << 11;
    }
    ppcsim::Decoded d;
    if (ppcsim::decode(w, d) && d.id == id) return w;
  }
}

struct State {
  Cpu cpu;
  std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(kMemSize);
};

struct Result {
  State after;
  ppcsim::sem::Step step;
  ppcsim::Stop stop;
};

class RegisterColumns : public ::testing::Test {
 protected:
  RegisterColumns() {
    const auto code = simtest::words_to_bytes({0x44000002});
    const auto file = simtest::build_elf(
        kPc, {{kPc, code, static_cast<std::uint32_t>(code.size()), PF_R | PF_X}, {kMem, {}, kMemSize, PF_R | PF_W}});
    machine_ = std::make_unique<ppcsim::Machine>(ppcsim::parse_elf(file), ppcsim::LoadOptions{});
  }

  Result run(const ppcsim::Decoded& d, const State& s) {
    ppcsim::Machine& m = *machine_;
    m.cpu = s.cpu;
    std::memcpy(m.mem.host(kMem), s.mem.data(), kMemSize);
    m.stop = ppcsim::Stop{};
    ppcsim::Insn record = d.insn;
    Result r{State{}, kSteps[ppcsim::dispatch_index(d.id, d.variant)](m, record, kPc), m.stop};
    r.after.cpu = m.cpu;
    std::memcpy(r.after.mem.data(), m.mem.host(kMem), kMemSize);
    return r;
  }

  std::unique_ptr<ppcsim::Machine> machine_;
};

TEST_F(RegisterColumns, HoldForEveryRowOnRandomStates) {
  Random rnd(14);
  for (std::uint16_t row = 0; row < ppcsim::kInsnCount; ++row) {
    const auto id = static_cast<ppcsim::InsnId>(row);
    const bool jump = ppcsim::ends_block(id);
    bool jumped = false;
    for (int trial = 0; trial < kTrials; ++trial) {
      const std::uint32_t word = random_word(rnd, id);
      ppcsim::Decoded d;
      ppcsim::decode(word, d);
      ppcsim::RegisterUse use = ppcsim::insn_registers(d);
      // The shortcut for the GPRs, LR and CTR agrees with the columns.
      const ppcsim::RegisterMask named = ppcsim::insn_gpr_lr_ctr_use(d);
      EXPECT_EQ(named.gpr, use.reads.gpr | use.writes.gpr) << ppcsim::disassemble(word, kPc);
      EXPECT_EQ(named.other, (use.reads.other | use.writes.other) & (ppcsim::kUseLr | ppcsim::kUseCtr))
          << ppcsim::disassemble(word, kPc);
      if (use.reads.other & ppcsim::kUseFaultKind) use.reads.gpr |= 2;  // a fault's kind depends on r1
      State a;
      each_location(a.cpu, [&](RegisterMask l, auto& v) { rnd.fill(l, v); });
      a.cpu.r[32] = 0;
      a.cpu.pc = kPc;
      rnd.fill(a.mem);
      // b: a with everything outside the read set changed.
      State b = a;
      each_location(b.cpu, [&](RegisterMask l, auto& v) {
        if (l != RegisterMask{} && !inside(l, use.reads)) rnd.fill(l, v);
      });
      if (!(use.reads.other & ppcsim::kUseMemory)) rnd.fill(b.mem);
      const Result ra = run(d, a), rb = run(d, b);
      const auto what = [&] {
        return ppcsim::disassemble(word, kPc) + " (" + std::string(ppcsim::insn_table()[id].mnemonic) + ", word " +
               std::to_string(word) + ")";
      };

      // (1) Nothing outside the write set changes.
      for (const auto* r : {&ra, &rb}) {
        const State& before = r == &ra ? a : b;
        Cpu after = r->after.cpu;
        Cpu was = before.cpu;
        std::vector<std::pair<RegisterMask, std::uint64_t>> old_values;
        each_location(was, [&](RegisterMask l, auto& v) { old_values.emplace_back(l, v); });
        std::size_t k = 0;
        each_location(after, [&](RegisterMask l, auto& v) {
          const std::uint64_t old = old_values[k++].second;
          if (!inside(l, use.writes)) {
            EXPECT_EQ(std::uint64_t{v}, old) << what() << " changed " << name_of(l);
          }
        });
        if (!(use.writes.other & ppcsim::kUseMemory)) {
          EXPECT_TRUE(r->after.mem == before.mem) << what() << " changed memory";
        }
      }

      // (2) Outside the read set nothing counts: each written location ends
      // the same in both runs, or unchanged in both.
      EXPECT_EQ(ra.step.go_on, rb.step.go_on) << what();
      EXPECT_EQ(ra.step.next, rb.step.next) << what();
      EXPECT_EQ(ra.stop.kind, rb.stop.kind) << what();
      EXPECT_EQ(ra.stop.address, rb.stop.address) << what();
      EXPECT_EQ(ra.stop.status, rb.stop.status) << what();
      EXPECT_EQ(ra.stop.detail, rb.stop.detail) << what();
      std::vector<std::uint64_t> values[4];
      const Cpu* cpus[4] = {&a.cpu, &ra.after.cpu, &b.cpu, &rb.after.cpu};
      std::vector<RegisterMask> locations;
      for (int s = 0; s < 4; ++s) {
        Cpu c = *cpus[s];
        each_location(c, [&](RegisterMask l, auto& v) {
          values[s].push_back(v);
          if (s == 0) locations.push_back(l);
        });
      }
      // A register written and not read is written for sure when the
      // instruction completes, so it ends the same whatever it held; only
      // lswx (a string of XER's length) and an FP result that an enabled
      // exception suppresses may keep the old value.
      const bool completed = ra.step.go_on && rb.step.go_on;
      const bool may_keep_fprs = (a.cpu.fpscr & kExceptionEnables) != 0;
      const bool string_of_xer = (ppcsim::insn_table()[id].writes & ppcsim::use::STR_XER) != 0;
      for (std::size_t k = 0; k < locations.size(); ++k) {
        if (!inside(locations[k], use.writes)) continue;
        const bool unchanged_both = values[1][k] == values[0][k] && values[3][k] == values[2][k];
        EXPECT_TRUE(values[1][k] == values[3][k] || unchanged_both)
            << what() << " depends on a register outside its read set through " << name_of(locations[k]);
        const bool sure =
            completed && !inside(locations[k], use.reads) && !string_of_xer && !(locations[k].fpr && may_keep_fprs);
        if (sure) {
          EXPECT_EQ(values[1][k], values[3][k]) << what() << " may leave " << name_of(locations[k]) << " unwritten";
        }
      }
      if (use.writes.other & ppcsim::kUseMemory)
        for (std::uint32_t k = 0; k < kMemSize; ++k)
          if (ra.after.mem[k] != rb.after.mem[k] && (ra.after.mem[k] != a.mem[k] || rb.after.mem[k] != b.mem[k])) {
            ADD_FAILURE() << what() << " depends on a register outside its read set through memory";
            break;
          }

      // (3) The pc moves only for a Jump row.
      for (const auto* r : {&ra, &rb})
        if (r->step.go_on && r->step.next != kPc + 4) {
          jumped = true;
          EXPECT_TRUE(jump) << what() << " changed the pc but its row says Next";
        }
      if (::testing::Test::HasFailure()) return;  // one report per fault, not thousands
    }
    EXPECT_EQ(jumped, jump) << ppcsim::insn_table()[id].mnemonic << ": a Jump row whose handler never moved the pc";
  }
}

// (4) Each row's random words, placed amid translatable code and scanned
// as a block would scan them, go to every family emitter.
TEST(TranslationColumn, NamesTheOneEmitterThatHandlesTheRow) {
  using ppcsim::Translation;
  constexpr std::uint32_t kCodeBytes = 64u << 10, kAt = kPc + kCodeBytes / 2;
  const char* const kNames[] = {"Handler", "Integer", "Rotate", "LoadStore", "Branch", "Float", "Carry"};
  constexpr int kFamilies = static_cast<int>(Translation::Carry) + 1;
  static_assert(std::size(kNames) == kFamilies);
  const auto file = simtest::build_elf(kPc, {{kPc, std::vector<std::uint8_t>(kCodeBytes), kCodeBytes, PF_R | PF_X}});
  ppcsim::Machine m(ppcsim::parse_elf(file), ppcsim::LoadOptions{});
  ppcsim::jit::CodeBuffer code(1u << 20);
  ppcsim::jit::Emitter e(code);
  const std::vector<const void*> blocks(kCodeBytes / 4);
  const ppcsim::jit::Allocation allocation;
  std::deque<ppcsim::Insn> records;
  std::vector<ppcsim::jit::AccessSite> sites;
  const ppcsim::jit::Environment env{m,        kPc,     kCodeBytes, blocks.data(), blocks.data(), allocation,
                                     e.here(), records, sites,      true,          false};
  Random rnd(15);
  for (std::uint16_t row = 0; row < ppcsim::kInsnCount; ++row) {
    const auto id = static_cast<ppcsim::InsnId>(row);
    const ppcsim::InsnInfo& info = ppcsim::insn_table()[id];
    bool handled[kFamilies] = {};
    for (int trial = 0; trial < 64; ++trial) {
      std::uint32_t word = random_word(rnd, id);
      // A branch far out of the code ends the scan before it (the
      // interpreter runs it): keep b's target near.
      if (id == ppcsim::InsnId::b) word = (word & 0xfc000003u) | ((rnd.below(0x8000) - 0x4000) & 0x03fffffcu);
      ppcsim::Memory::to_guest<std::uint32_t>(m.mem.host(kAt), word);
      const ppcsim::jit::BlockScan scan = ppcsim::jit::scan_block(env, kAt);
      if (scan.count == 0) continue;
      for (int f = 0; f < kFamilies; ++f) {
        const ppcsim::jit::FamilyEmitter family = ppcsim::jit::family_emitter(static_cast<Translation>(f));
        if (!family) continue;
        e.rewind(0);
        ppcsim::jit::Block block(e, env, scan);
        if (family(block)) {
          handled[f] = true;
        } else {
          EXPECT_EQ(e.used(), 0u) << kNames[f] << " emitted code for " << ppcsim::disassemble(word, kAt)
                                  << " and left it to the handler";
        }
      }
    }
    const int column = static_cast<int>(info.translation);
    for (int f = 1; f < kFamilies; ++f) {
      if (f == column) {
        EXPECT_TRUE(handled[f]) << info.mnemonic << ": the column says " << kNames[f]
                                << ", which handles none of its words";
      } else {
        EXPECT_FALSE(handled[f]) << info.mnemonic << ": " << kNames[f] << " handles it, the column says "
                                 << kNames[column];
      }
    }
  }
}

}  // namespace
