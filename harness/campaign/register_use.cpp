#include "register_use.h"

#include "insn_registers.hpp"
#include "isa.hpp"

namespace campaign {

namespace {

// Every memory access reads r1, because r1 below the stack turns an
// unmapped access into a stack overflow. A campaign steps only through
// instructions that ran to their end in the golden run, and a run that is
// the golden one but for some registers makes the same accesses up to its
// first true read of one of them: none of them faults, so that read of r1
// changes nothing there. True reads of r1 name it in a field (or in a range
// of registers from one).
bool only_fault_kind_reads_r1(std::uint32_t word, const ppcsim::InsnInfo& row) {
  namespace use = ppcsim::use;
  if (!((row.reads | row.writes) & use::MEM)) return false;
  if (row.reads & (use::RT_UP | use::STR_NB | use::STR_XER)) return false;
  for (const unsigned field : {21u, 16u, 11u})
    if (((word >> field) & 31) == 1) return false;
  return true;
}

}  // namespace

RegisterEffect register_effect(std::uint32_t word) {
  constexpr std::uint32_t kAll = 0xffffffffu;
  ppcsim::Decoded decoded;
  if (!ppcsim::decode(word, decoded)) return RegisterEffect{{kAll, kAll}, {}, {kAll, kAll}};
  const ppcsim::RegisterUse use = ppcsim::insn_registers(decoded);
  RegisterSet reads{use.reads.gpr, use.reads.fpr};
  const RegisterSet writes{use.writes.gpr, use.writes.fpr};
  const ppcsim::InsnInfo& row = ppcsim::insn_table()[decoded.id];
  if (only_fault_kind_reads_r1(word, row)) reads.gpr &= ~std::uint32_t{2};
  RegisterSet touches = reads;
  touches |= writes;
  // The write set is what the instruction may write. Where it completes it
  // writes all of it, but for a string load of XER's length, which fills
  // as many registers as XER says.
  const bool counted = row.writes & ppcsim::use::STR_XER;
  return RegisterEffect{reads, counted ? RegisterSet{} : writes, touches};
}

}  // namespace campaign
