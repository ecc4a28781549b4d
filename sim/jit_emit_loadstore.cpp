// Translated integer loads and stores (byte, half, word; indexed and update
// forms). The host's page protection makes the interpreter's page-rights
// check; when it refuses, the handler runs out of line and makes the exact
// checks.
#include "jit_emit_loadstore.hpp"

#include <xbyak/xbyak_util.h>

#include "jit_store_merge.hpp"
#include "sem_common.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

void effective_address(Block& b) {
  Emitter& e = b.e;
  const view::Mem& i = b.insn().mem;
  if (b.variant() & sem::kIndexed) {
    if (i.ra == kZeroReg) {
      e.mov(eax, b.regs.use(i.rb));
    } else {
      // The 32-bit lea wraps at 2^32 as the guest address does.
      const Xbyak::Reg32 ra = b.regs.use(i.ra);
      e.lea(eax, ptr[ra.cvt64() + b.regs.use(i.rb).cvt64()]);
    }
  } else if (i.ra == kZeroReg) {
    e.mov(eax, static_cast<std::uint32_t>(i.d));
  } else if (i.d) {
    e.lea(eax, ptr[b.regs.use(i.ra).cvt64() + i.d]);
  } else {
    e.mov(eax, b.regs.use(i.ra));
  }
}

namespace {

// The register of an indexed load's address other than `index`, or
// kZeroReg for none; -1 when both are `index` or neither is.
int other_address_register(const view::Mem& m, unsigned index) {
  if (m.rb == index) return m.ra == index ? -1 : m.ra;
  return m.ra == index ? m.rb : -1;
}

}  // namespace

bool byte_index_load(const Block& b, int at) {
  const BlockInsn* rotate = b.ahead(at);
  const BlockInsn* next = b.ahead(at + 1);
  if (b.env.check_pages || !rotate || !next || rotate->d.id != rlwinm || (rotate->d.variant & kRc)) return false;
  const view::Rotate& r = rotate->d.insn.rotate;
  if (r.sh > 3 || static_cast<std::uint32_t>(r.mask) != 0xffu << r.sh) return false;
  switch (next->d.id) {
    case lwzx:
    case lbzx:
    case lhzx:
    case lhax:
      return other_address_register(next->d.insn.mem, r.ra) >= 0;
    default:
      return false;
  }
}

Xbyak::RegExp guest_access(Block& b, bool update) {
  const view::Mem& i = b.insn().mem;
  if (b.byte_index_for == b.pc()) {
    // The index is at most 0x7f8, so base + index crosses 2^32 only into
    // Memory::kDisplacementRoom, where it faults and takes the exact path.
    // The base's host address is computed off the chain through the index.
    b.byte_index_for = ~0u;
    const Xbyak::RegExp index = rdx * static_cast<int>(b.byte_index_scale);
    const int base = other_address_register(i, b.byte_index_of);
    if (base == kZeroReg) return kMem + index;
    b.e.lea(rcx, ptr[kMem + b.regs.use(static_cast<unsigned>(base)).cvt64()]);
    return rcx + index;
  }
  // Without the wrap at 2^32, the sum of a guest register and a 16-bit
  // displacement stays within Memory::kDisplacementRoom of guest memory,
  // where it faults and takes the exact path (host registers holding guest
  // registers have their upper halves clear).
  if (!update && !b.env.check_pages) {
    if (b.variant() & sem::kIndexed) {
      if (i.ra == kZeroReg) return kMem + b.regs.use(i.rb).cvt64();
    } else if (i.ra != kZeroReg) {
      return kMem + b.regs.use(i.ra).cvt64() + i.d;
    } else if (i.d >= 0) {
      return kMem + i.d;
    }
  }
  effective_address(b);
  return kMem + rax;
}

bool host_has_movbe() {
  static const bool has = Xbyak::util::Cpu().has(Xbyak::util::Cpu::tMOVBE);
  return has;
}

namespace {

void load(Block& b, unsigned size, bool sign, bool update) {
  Emitter& e = b.e;
  const view::Mem& i = b.insn().mem;
  const Xbyak::RegExp at = guest_access(b, update);
  b.guard_access();
  // A slot def() takes is stored first, before the access: the fault path
  // has it; its host register still holds the address's register then.
  if (size == 4 && host_has_movbe()) {
    e.movbe(b.regs.def(i.rt), dword[at]);
  } else if (size == 2 && host_has_movbe()) {  // no rotate: keeps the flags (Block::keeps_flags)
    e.movbe(cx, word[at]);
    if (sign)
      e.movsx(b.regs.def(i.rt), cx);
    else
      e.movzx(b.regs.def(i.rt), cx);
  } else if (size == 1) {
    e.movzx(b.regs.def(i.rt), byte[at]);
  } else {
    if (size == 4) {
      e.mov(ecx, dword[at]);
      e.bswap(ecx);
    } else {
      e.movzx(ecx, word[at]);
      e.rol(cx, 8);
      if (sign) e.movsx(ecx, cx);
    }
    e.mov(b.regs.def(i.rt), ecx);
  }
  if (update) b.result(i.ra);
}

// The run of stores merged_store found, as one host store of its source
// (held in a host register, as is RA: the cache does not change).
bool merged(Block& b) {
  const MergedStore m = merged_store(b);
  if (m.stores < 2 || (m.reversed && !host_has_movbe())) return false;
  const unsigned ra = b.insn().mem.ra;
  if (b.regs.kept(m.source) < 0 && (b.regs.holder(m.source) < 0 || (ra != kZeroReg && b.regs.holder(ra) < 0)))
    return false;
  Emitter& e = b.e;
  const Xbyak::RegExp at = guest_access(b, false);
  const Xbyak::Reg32 value = r32(b.regs.holder(m.source));
  b.guard_access(false);
  if (m.bytes == 4 && m.reversed)
    e.movbe(dword[at], value);
  else if (m.bytes == 4)
    e.mov(dword[at], value);
  else if (m.reversed)
    e.movbe(word[at], value.cvt16());
  else
    e.mov(word[at], value.cvt16());
  b.stores_merged_from = b.pc();
  b.stores_merged_to = b.pc() + 4 * static_cast<std::uint32_t>(m.stores - 1);
  return true;
}

void store(Block& b, unsigned size, bool update) {
  if (b.pc() > b.stores_merged_from && b.pc() <= b.stores_merged_to) return;
  if (!update && size < 4 && merged(b)) return;
  Emitter& e = b.e;
  const view::Mem& i = b.insn().mem;
  const Xbyak::RegExp at = guest_access(b, update);
  const Xbyak::Reg32 value = b.regs.use(i.rt);  // before the check: the cache is settled
  b.guard_access();
  if (size == 4 && host_has_movbe()) {
    e.movbe(dword[at], value);
  } else if (size == 2 && host_has_movbe()) {
    e.movbe(word[at], value.cvt16());
  } else if (size == 1) {
    e.mov(byte[at], value.cvt8());
  } else {
    e.mov(ecx, value);
    if (size == 4) {
      e.bswap(ecx);
      e.mov(dword[at], ecx);
    } else {
      e.rol(cx, 8);
      e.mov(word[at], cx);
    }
  }
  if (update) b.result(i.ra);
}

}  // namespace

bool emit_loadstore(Block& b) {
  switch (b.id()) {
    case lwz:
    case lwzx:
      load(b, 4, false, false);
      return true;
    case lwzu:
    case lwzux:
      load(b, 4, false, true);
      return true;
    case lbz:
    case lbzx:
      load(b, 1, false, false);
      return true;
    case lbzu:
    case lbzux:
      load(b, 1, false, true);
      return true;
    case lhz:
    case lhzx:
      load(b, 2, false, false);
      return true;
    case lhzu:
    case lhzux:
      load(b, 2, false, true);
      return true;
    case lha:
    case lhax:
      load(b, 2, true, false);
      return true;
    case lhau:
    case lhaux:
      load(b, 2, true, true);
      return true;
    case stw:
    case stwx:
      store(b, 4, false);
      return true;
    case stwu:
    case stwux:
      store(b, 4, true);
      return true;
    case stb:
    case stbx:
      store(b, 1, false);
      return true;
    case stbu:
    case stbux:
      store(b, 1, true);
      return true;
    case sth:
    case sthx:
      store(b, 2, false);
      return true;
    case sthu:
    case sthux:
      store(b, 2, true);
      return true;
    default:
      return false;
  }
}

}  // namespace ppcsim::jit
