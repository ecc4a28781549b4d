#include "register_use.h"

#include "insn_registers.hpp"
#include "isa.hpp"

namespace campaign {

RegisterEffect register_effect(std::uint32_t word) {
  constexpr std::uint32_t kAll = 0xffffffffu;
  ppcsim::Decoded decoded;
  if (!ppcsim::decode(word, decoded)) return RegisterEffect{{kAll, kAll}, {}, {kAll, kAll}};
  const ppcsim::RegisterUse use = ppcsim::insn_registers(decoded);
  // r1's part in a fault's kind is not r1 here (kUseFaultKind): the golden
  // run's completed instructions did not fault, and a run equal to it but
  // for some registers makes the same accesses up to its first true read of
  // one of them.
  const RegisterSet reads{use.reads.gpr, use.reads.fpr}, writes{use.writes.gpr, use.writes.fpr};
  const ppcsim::InsnInfo& row = ppcsim::insn_table()[decoded.id];
  RegisterSet touches = reads;
  touches |= writes;
  // The write set is what the instruction may write. Where it completes it
  // writes all of it, but for a string load of XER's length, which fills
  // as many registers as XER says, and the FPR result of an operation that
  // sets FPSCR's flags, which an exception FPSCR enables leaves unwritten.
  RegisterSet kills = writes;
  if (row.writes & ppcsim::use::STR_XER) kills.gpr = 0;
  if (row.writes & ppcsim::use::FPSCR) kills.fpr = 0;
  return RegisterEffect{reads, kills, touches};
}

}  // namespace campaign
