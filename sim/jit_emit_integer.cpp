// Translated integer arithmetic, logical instructions and compares. OE
// forms are left to their handlers, the carrying instructions to
// jit_emit_carry.cpp. Results are computed in the target's host register
// (in place where the target is a source); a source the cache does not hold
// is read from its word where the host instruction takes a memory operand
// (RegCache::read).
#include "jit_block.hpp"
#include "jit_emit_loadstore.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

namespace {

// The target's host register holding a copy of guest register x (target != x).
Xbyak::Reg32 copy_to_target(Block& b, unsigned target, unsigned x) {
  if (b.regs.from_memory(x)) {
    const Xbyak::Reg32 d = b.regs.def(target);
    b.e.mov(d, gpr(x));
    return d;
  }
  const Xbyak::Reg32 s = b.regs.use(x);
  const Xbyak::Reg32 d = b.regs.def(target);
  b.e.mov(d, s);
  return d;
}

// A host register holding guest register g: its own, or `scratch` loaded
// from its word where taking a slot would not pay (RegCache::read).
Xbyak::Reg32 held_or(Block& b, unsigned g, const Xbyak::Reg32& scratch) {
  if (!b.regs.from_memory(g)) return b.regs.use(g);
  b.e.mov(scratch, gpr(g));
  return scratch;
}

// target = x op y with a two-operand host op(d, source): in place when the
// target is x (or y, the op commuting), else x copied to the target first.
// `idempotent`: x op x is x (and, or), so nothing is left to do for x = y.
template <class Op>
Xbyak::Reg32 commuting(Block& b, unsigned target, unsigned x, unsigned y, bool idempotent, Op op) {
  RegCache& regs = b.regs;
  const Xbyak::Reg32 d = target == x || target == y ? regs.in_place(target) : copy_to_target(b, target, x);
  if (x != y)
    regs.read(target == y ? x : y, [&](const auto& s) { op(d, s); });
  else if (!idempotent)
    op(d, d);
  return d;
}

// add without Rc, as lea: keeps the flags (Block::keeps_flags). A source
// read from its word goes through a scratch register, or, when no compare
// is in the flags, is added from memory.
void add_keeping_flags(Block& b, unsigned target, unsigned x, unsigned y) {
  Emitter& e = b.e;
  RegCache& regs = b.regs;
  if (target == x || target == y) {
    const unsigned other = target == x ? y : x;
    const Xbyak::Reg32 d = regs.in_place(target);
    if (other != target && regs.from_memory(other) && !b.flags_hold_compare()) {
      e.add(d, gpr(other));
      return;
    }
    const Xbyak::Reg32 s = other == target ? d : held_or(b, other, eax);
    e.lea(d, ptr[d.cvt64() + s.cvt64()]);
    return;
  }
  const Xbyak::Reg32 s = held_or(b, x, eax);
  const Xbyak::Reg32 t = y == x ? s : held_or(b, y, ecx);
  e.lea(regs.def(target), ptr[s.cvt64() + t.cvt64()]);
}

// An xor whose result the next rlwinm takes the low byte of as the index of
// a table lookup (byte_index_load): the index is made from the sources
// straight away, the other one's byte zero-extended into edx (ready early,
// a loaded byte) and then `xor dl, chain's byte`, one operation on the
// dependency chain through `chain` (the source the xor overwrites) where the
// xor and a movzx would be two. The xor itself is still made in full.
void xor_low_bytes_to_edx(Block& b, unsigned chain, unsigned other) {
  Emitter& e = b.e;
  // A register's low byte in its word: the host is little-endian.
  const auto word_byte = [](unsigned g) { return cpu_byte(offsetof(Cpu, r) + 4 * g); };
  if (b.regs.from_memory(other))
    e.movzx(edx, word_byte(other));
  else
    e.movzx(edx, b.regs.use(other).cvt8());
  if (b.regs.from_memory(chain))
    e.xor_(dl, word_byte(chain));
  else
    e.xor_(dl, b.regs.use(chain).cvt8());
  b.byte_index_in_edx = b.ahead(1)->pc;
}

}  // namespace

Xbyak::Reg32 unary_source(Block& b, unsigned target, unsigned x) {
  return target == x ? b.regs.in_place(target) : copy_to_target(b, target, x);
}

bool emit_integer(Block& b) {
  Emitter& e = b.e;
  RegCache& regs = b.regs;
  const view::Arith& i = b.insn().arith;
  const view::Logic& l = b.insn().logic;
  const view::Compare& c = b.insn().compare;
  const InsnId id = b.id();
  const auto op_of = [&](InsnId which) {
    return [&e, which](const Xbyak::Reg32& d, const auto& s) {
      if (which == and_ || which == nand)
        e.and_(d, s);
      else if (which == or_ || which == nor)
        e.or_(d, s);
      else
        e.xor_(d, s);
    };
  };
  switch (id) {
    case addi:
    case addis:
      // lea and mov keep the flags (Block::keeps_flags).
      if (i.ra == kZeroReg) {
        e.mov(regs.def(i.rt), static_cast<std::uint32_t>(i.si));
      } else if (i.rt == i.ra) {
        const Xbyak::Reg32 d = regs.in_place(i.rt);
        if (i.si) e.lea(d, ptr[d.cvt64() + i.si]);
      } else if (regs.from_memory(i.ra)) {
        const Xbyak::Reg32 d = regs.def(i.rt);
        e.mov(d, gpr(i.ra));
        if (i.si) e.lea(d, ptr[d.cvt64() + i.si]);
      } else {
        // The sources before the target: taking its slot never evicts them.
        const Xbyak::Reg32 s = regs.use(i.ra);
        const Xbyak::Reg32 d = regs.def(i.rt);
        if (i.si)
          e.lea(d, ptr[s.cvt64() + i.si]);
        else
          e.mov(d, s);
      }
      return true;
    case add:
      if (b.variant() & kOe) return false;
      if (!(b.variant() & kRc)) {
        add_keeping_flags(b, i.rt, i.ra, i.rb);
        return true;
      }
      b.record(commuting(b, i.rt, i.ra, i.rb, false, [&](const Xbyak::Reg32& d, const auto& s) { e.add(d, s); }), i.rt);
      return true;
    case subf: {
      // RT = RB - RA.
      if (b.variant() & kOe) return false;
      Xbyak::Reg32 d = eax;
      if (i.rt == i.rb) {
        d = regs.in_place(i.rt);
        if (i.ra == i.rb)
          e.sub(d, d);
        else
          regs.read(i.ra, [&](const auto& s) { e.sub(d, s); });
      } else if (i.rt == i.ra) {
        d = regs.in_place(i.rt);
        e.neg(d);
        regs.read(i.rb, [&](const auto& s) { e.add(d, s); });
      } else {
        d = copy_to_target(b, i.rt, i.rb);
        regs.read(i.ra, [&](const auto& s) { e.sub(d, s); });
      }
      b.record(d, i.rt);
      return true;
    }
    case neg: {
      if (b.variant() & kOe) return false;
      const Xbyak::Reg32 d = unary_source(b, i.rt, i.ra);
      e.neg(d);
      b.record(d, i.rt);
      return true;
    }
    case mullw:
      if (b.variant() & kOe) return false;
      b.record(commuting(b, i.rt, i.ra, i.rb, false, [&](const Xbyak::Reg32& d, const auto& s) { e.imul(d, s); }),
               i.rt);
      return true;
    case mulli: {
      const Xbyak::Reg32 s = regs.use(i.ra);
      const Xbyak::Reg32 d = regs.def(i.rt);
      if (i.si == 3 || i.si == 5 || i.si == 9)  // one lea: s + s * 2, 4 or 8
        e.lea(d, ptr[s.cvt64() + s.cvt64() * (i.si - 1)]);
      else
        e.imul(d, s, i.si);
      return true;
    }
    case and_:
    case or_:
    case xor_:
      if (id == xor_ && !(b.variant() & kRc) && !b.in_select() && byte_index_load(b, 1) &&
          b.ahead(1)->d.insn.rotate.rs == l.ra)
        xor_low_bytes_to_edx(b, l.ra == l.rb ? l.rb : l.rs, l.ra == l.rb ? l.rs : l.rb);
      if (id == or_ && l.rs == l.rb && !(b.variant() & kRc)) {  // mr: a move keeps the flags
        if (l.ra != l.rs) copy_to_target(b, l.ra, l.rs);
        return true;
      }
      b.record(commuting(b, l.ra, l.rs, l.rb, id != xor_ && id != eqv, op_of(id)), l.ra);
      return true;
    case nor:
    case nand:
    case eqv: {
      const Xbyak::Reg32 d = commuting(b, l.ra, l.rs, l.rb, id != xor_ && id != eqv, op_of(id));
      e.not_(d);
      b.record(d, l.ra);
      return true;
    }
    case andc:
    case orc: {
      // RS op ~RB; ~RB first, as the target may be RB.
      regs.read(l.rb, [&](const auto& s) { e.mov(ecx, s); });
      e.not_(ecx);
      const Xbyak::Reg32 d = unary_source(b, l.ra, l.rs);
      if (id == andc)
        e.and_(d, ecx);
      else
        e.or_(d, ecx);
      b.record(d, l.ra);
      return true;
    }
    case extsb:
    case extsh: {
      const Xbyak::Reg32 s = regs.use(l.rs);
      const Xbyak::Reg32 d = regs.def(l.ra);
      if (id == extsb)
        e.movsx(d, s.cvt8());
      else
        e.movsx(d, s.cvt16());
      b.record(d, l.ra);
      return true;
    }
    case ori:
    case oris:
    case xori:
    case xoris: {
      if (!l.ui && l.ra == l.rs) return true;
      const Xbyak::Reg32 d = unary_source(b, l.ra, l.rs);
      if (l.ui) {
        if (id == ori || id == oris)
          e.or_(d, l.ui);
        else
          e.xor_(d, l.ui);
      }
      return true;
    }
    case andi_rc:
    case andis_rc: {
      // The host's and sets the flags as a test of the result.
      const Xbyak::Reg32 d = unary_source(b, l.ra, l.rs);
      e.and_(d, l.ui);
      b.compared(0, true, l.ra, Block::imm(0));
      return true;
    }
    case cmp:
    case cmpl:
      if (regs.from_memory(c.ra)) {
        e.cmp(gpr(c.ra), regs.use(c.rb));
      } else {
        const Xbyak::Reg32 ra = regs.use(c.ra);
        regs.read(c.rb, [&](const auto& s) { e.cmp(ra, s); });
      }
      b.compared(c.bf, id == cmp, c.ra, Block::guest(c.rb));
      return true;
    case cmpi:
    case cmpli:
      regs.read(c.ra, [&](const auto& s) { e.cmp(s, c.imm); });
      b.compared(c.bf, id == cmpi, c.ra, Block::imm(static_cast<std::uint32_t>(c.imm)));
      return true;
    default:
      return false;
  }
}

}  // namespace ppcsim::jit
