#include "insn_registers.hpp"

#include "sem_branch.hpp"

namespace ppcsim {
namespace {

std::uint32_t bit(unsigned n) { return std::uint32_t{1} << n; }

// The registers that NB bytes (32 for 0) of lswi/stswi fill from RT, wrapping.
std::uint32_t string_registers(unsigned rt, unsigned nb) {
  const unsigned count = ((nb ? nb : 32) + 3) / 4;
  std::uint32_t mask = 0;
  for (unsigned k = 0; k < count; ++k) mask |= bit((rt + k) & 31);
  return mask;
}

// The GPRs that the RT, RA, RB and (RA|0) fields of w name among ops.
std::uint32_t named_gprs(std::uint64_t ops, std::uint32_t w) {
  const unsigned ra = field::RA.of(w);
  std::uint32_t gpr = 0;
  if (ops & use::RT) gpr |= bit(field::RT.of(w));
  if (ops & use::RA) gpr |= bit(ra);
  if (ops & use::RB) gpr |= bit(field::RB.of(w));
  if ((ops & use::RA0) && ra) gpr |= bit(ra);
  return gpr;
}

// The operands outside named_gprs that resolve turns into GPRs, LR or CTR.
constexpr std::uint64_t kOtherGprLrCtr =
    use::RT_UP | use::STR_NB | use::STR_XER | use::LR | use::CTR | use::LK | use::SPR | use::BO | use::SYS;

// The operands `ops` of one column, for word w and its variant.
RegisterMask resolve(std::uint64_t ops, bool writing, const Decoded& d) {
  const std::uint32_t w = d.insn.word;
  const unsigned rt = field::RT.of(w);
  const int v = d.variant;
  RegisterMask m;
  const auto has = [&](std::uint64_t op) { return (ops & op) != 0; };
  const auto other = [&](std::uint16_t b) { m.other = static_cast<std::uint16_t>(m.other | b); };
  const auto cr_field = [&](unsigned f) { m.cr = static_cast<std::uint8_t>(m.cr | (1u << f)); };
  m.gpr = named_gprs(ops, w);
  if (has(use::RT_UP)) m.gpr |= ~std::uint32_t{0} << rt;
  if (has(use::STR_NB)) m.gpr |= string_registers(rt, field::NB.of(w));
  if (has(use::STR_XER)) m.gpr = ~std::uint32_t{0};
  if (has(use::FT)) m.fpr |= bit(field::FRT.of(w));
  if (has(use::FA)) m.fpr |= bit(field::FRA.of(w));
  if (has(use::FB)) m.fpr |= bit(field::FRB.of(w));
  if (has(use::FC)) m.fpr |= bit(field::FRC.of(w));
  if (has(use::BF)) cr_field(field::BF.of(w));
  if (has(use::BFA)) cr_field(field::BFA.of(w));
  if (has(use::BT)) cr_field(field::BT.of(w) / 4);
  if (has(use::BA)) cr_field(field::BA.of(w) / 4);
  if (has(use::BB)) cr_field(field::BB.of(w) / 4);
  if (has(use::FXM))
    for (unsigned f = 0; f < 8; ++f)
      if (field::FXM.of(w) & (0x80u >> f)) cr_field(f);
  if (has(use::CR)) m.cr = 0xff;
  if (has(use::CR0)) cr_field(0);
  if (has(use::SO)) other(kUseSo);
  if (has(use::OV)) other(kUseOv);
  if (has(use::CA)) other(kUseCa);
  if (has(use::XER_COUNT)) other(kUseXerCount);
  if (has(use::LR)) other(kUseLr);
  if (has(use::CTR)) other(kUseCtr);
  if (has(use::FPSCR)) other(kUseFpscr);
  if (has(use::RESV)) other(kUseReservation);
  if (has(use::MEM)) other(kUseMemory);
  if (has(use::RC0) && (v & kRc)) writing ? cr_field(0) : other(kUseSo);
  if (has(use::RC1) && (v & kRc)) writing ? cr_field(1) : other(kUseFpscr);
  if (has(use::OE) && (v & kOe)) other(writing ? kUseSo | kUseOv : kUseSo);
  if (has(use::LK) && (v & kLk) && writing) other(kUseLr);
  if (has(use::SPR)) {
    if (v == kSprXer) other(kUseXer);
    if (v == kSprLr) other(kUseLr);
    if (v == kSprCtr) other(kUseCtr);
  }
  if (has(use::BO)) {
    const sem::BranchRule rule = sem::branch_rule(field::BO.of(w));
    if (rule.decrements_ctr) other(kUseCtr);
    if (rule.tests_cr && !writing) cr_field(field::BI.of(w) / 4);
  }
  if (has(use::SYS)) {
    m.gpr |= writing ? bit(3) : bit(0) | bit(3) | bit(4) | bit(5);
    cr_field(0);  // only SO changes: the rest of CR0 is kept
    other(kUseMemory);
  }
  return m;
}

}  // namespace

RegisterUse insn_registers(const Decoded& d) {
  const InsnInfo& row = insn_table()[d.id];
  RegisterUse u{resolve(row.reads, false, d), resolve(row.writes, true, d)};
  if ((row.reads | row.writes) & use::MEM) u.reads.other = static_cast<std::uint16_t>(u.reads.other | kUseFaultKind);
  return u;
}

RegisterMask insn_gpr_lr_ctr_use(const Decoded& d) {
  const InsnInfo& row = insn_table()[d.id];
  const std::uint64_t ops = row.reads | row.writes;
  if (!(ops & kOtherGprLrCtr)) return RegisterMask{named_gprs(ops, d.insn.word), 0, 0, 0};
  const RegisterUse u = insn_registers(d);
  return RegisterMask{u.reads.gpr | u.writes.gpr, 0, 0,
                      static_cast<std::uint16_t>((u.reads.other | u.writes.other) & (kUseLr | kUseCtr))};
}

}  // namespace ppcsim
