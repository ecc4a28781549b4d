#include "jit_store_merge.hpp"

#include "insn_registers.hpp"

namespace ppcsim::jit {

namespace {

// One stored byte: byte `index` (0: the lowest) of guest register `reg`.
struct ByteOf {
  unsigned reg = 0;
  unsigned index = 0;
};

bool writes_gpr(const BlockInsn& in, unsigned g) { return insn_registers(in.d).writes.gpr >> g & 1; }

// Whether no instruction from `from` places ahead (negative) up to the
// current one writes guest register g.
bool unchanged_since(const Block& b, int from, unsigned g) {
  for (int n = from + 1; n < 0; ++n)
    if (writes_gpr(*b.ahead(n), g)) return false;
  return true;
}

// The byte's value as a byte of a register as it is at the current
// instruction: itself, unless the last instruction of the block before
// this one writing the byte's register is a rotate by whole bytes keeping
// the byte (srwi, slwi, rotlwi, clrlwi ...) or a register move, from a
// register not written since; then that register's byte.
ByteOf source_of(const Block& b, ByteOf byte) {
  for (int n = -1;; --n) {
    const BlockInsn* in = b.ahead(n);
    if (!in) return byte;  // from before the block
    if (!writes_gpr(*in, byte.reg)) continue;
    ByteOf from;
    if (in->d.id == rlwinm) {
      const view::Rotate& r = in->d.insn.rotate;
      const unsigned right = (32 - r.sh) % 32;  // a rotate left by sh is one right by 32 - sh
      if (right % 8 || (static_cast<std::uint32_t>(r.mask) >> (8 * byte.index) & 0xff) != 0xff) return byte;
      from = {r.rs, (byte.index + right / 8) % 4};
    } else if (in->d.id == or_ && in->d.insn.logic.rs == in->d.insn.logic.rb) {  // mr
      from = {in->d.insn.logic.rs, byte.index};
    } else {
      return byte;
    }
    return writes_gpr(*in, from.reg) || !unchanged_since(b, n, from.reg) ? byte : from;
  }
}

}  // namespace

MergedStore merged_store(const Block& b) {
  // An access into a checked page always takes its exact path, and a
  // merged one then leaves the block: slower than the stores one by one.
  if (b.env.check_pages) return {};
  const view::Mem& first = b.insn().mem;
  // The bytes at first.d, first.d + 1, ... and how many stores made them.
  ByteOf bytes[4];
  unsigned count = 0;
  int stores_for[5] = {};
  for (int n = 0; count < 4; ++n) {
    const BlockInsn* in = b.ahead(n);
    if (!in || (in->d.id != stb && in->d.id != sth)) break;
    const view::Mem& m = in->d.insn.mem;
    const unsigned size = in->d.id == stb ? 1 : 2;
    if (m.ra != first.ra || m.d != first.d + static_cast<std::int32_t>(count) || count + size > 4) break;
    if (size == 2) bytes[count++] = {m.rt, 1};  // sth: the high byte first
    bytes[count++] = {m.rt, 0};
    stores_for[count] = n + 1;
  }
  for (const unsigned size : {4u, 2u}) {
    if (count < size || stores_for[size] < 2) continue;
    ByteOf of[4];
    for (unsigned k = 0; k < size; ++k) of[k] = source_of(b, bytes[k]);
    bool in_order = true, reversed = true;
    for (unsigned k = 0; k < size; ++k) {
      in_order = in_order && of[k].reg == of[0].reg && of[k].index == k;
      reversed = reversed && of[k].reg == of[0].reg && of[k].index == size - 1 - k;
    }
    if (in_order || reversed) return MergedStore{stores_for[size], size, of[0].reg, !in_order};
  }
  return {};
}

}  // namespace ppcsim::jit
