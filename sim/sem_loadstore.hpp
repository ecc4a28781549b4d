// Integer loads and stores: D forms (RA|0)+D and X forms (RA|0)+RB, with
// update, byte-reversed, multiple, string and reservation variants.
#pragma once

#include "sem_common.hpp"

namespace ppcsim::sem {

template <int V>
[[gnu::always_inline]] inline std::uint32_t ea(const Machine& m, const Insn& i) {
  if constexpr ((V & kIndexed) != 0)
    return m.cpu.r[i.mem.ra] + m.cpu.r[i.mem.rb];
  else
    return m.cpu.r[i.mem.ra] + static_cast<std::uint32_t>(i.mem.d);
}

// Load a T at the effective address, widen it with Widen, write RT and for
// update forms RA (in the order of the architecture's description: RT, RA).
template <int V, class T, bool Update, bool Signed = false, bool Reversed = false>
[[gnu::always_inline]] inline bool load(Machine& m, const Insn& i) {
  const std::uint32_t addr = ea<V>(m, i);
  T v;
  const Access acc = m.mem.load(addr, v);
  if (acc != Access::Ok) [[unlikely]]
    return m.access_fault(acc, addr);
  if constexpr (Reversed) v = byte_swap(v);
  using S = std::make_signed_t<T>;
  m.cpu.r[i.mem.rt] =
      Signed ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<S>(v))) : std::uint32_t{v};
  if constexpr (Update) m.cpu.r[i.mem.ra] = addr;
  return true;
}

template <int V, class T, bool Update, bool Reversed = false>
[[gnu::always_inline]] inline bool store(Machine& m, const Insn& i) {
  const std::uint32_t addr = ea<V>(m, i);
  T v = static_cast<T>(m.cpu.r[i.mem.rt]);
  if constexpr (Reversed) v = byte_swap(v);
  const Access acc = m.mem.store(addr, v);
  if (acc != Access::Ok) [[unlikely]]
    return m.access_fault(acc, addr);
  if constexpr (Update) m.cpu.r[i.mem.ra] = addr;
  return true;
}

PPC_SEM bool lbz(PPC_ARGS) { return load<V, std::uint8_t, false>(m, i); }
PPC_SEM bool lbzu(PPC_ARGS) { return load<V, std::uint8_t, true>(m, i); }
PPC_SEM bool lhz(PPC_ARGS) { return load<V, std::uint16_t, false>(m, i); }
PPC_SEM bool lhzu(PPC_ARGS) { return load<V, std::uint16_t, true>(m, i); }
PPC_SEM bool lha(PPC_ARGS) { return load<V, std::uint16_t, false, true>(m, i); }
PPC_SEM bool lhau(PPC_ARGS) { return load<V, std::uint16_t, true, true>(m, i); }
PPC_SEM bool lwz(PPC_ARGS) { return load<V, std::uint32_t, false>(m, i); }
PPC_SEM bool lwzu(PPC_ARGS) { return load<V, std::uint32_t, true>(m, i); }
PPC_SEM bool lhbrx(PPC_ARGS) { return load<V, std::uint16_t, false, false, true>(m, i); }
PPC_SEM bool lwbrx(PPC_ARGS) { return load<V, std::uint32_t, false, false, true>(m, i); }

PPC_SEM bool stb(PPC_ARGS) { return store<V, std::uint8_t, false>(m, i); }
PPC_SEM bool stbu(PPC_ARGS) { return store<V, std::uint8_t, true>(m, i); }
PPC_SEM bool sth(PPC_ARGS) { return store<V, std::uint16_t, false>(m, i); }
PPC_SEM bool sthu(PPC_ARGS) { return store<V, std::uint16_t, true>(m, i); }
PPC_SEM bool stw(PPC_ARGS) { return store<V, std::uint32_t, false>(m, i); }
PPC_SEM bool stwu(PPC_ARGS) { return store<V, std::uint32_t, true>(m, i); }
PPC_SEM bool sthbrx(PPC_ARGS) { return store<V, std::uint16_t, false, true>(m, i); }
PPC_SEM bool stwbrx(PPC_ARGS) { return store<V, std::uint32_t, false, true>(m, i); }

// Multiple and string instructions check the whole range first, so a fault
// leaves registers and memory as they were.
inline bool check_range(Machine& m, std::uint32_t addr, std::uint32_t n, bool write) {
  const Access acc = m.mem.check(addr, n, write);
  return acc == Access::Ok || m.access_fault(acc, addr);
}

PPC_SEM bool lmw(PPC_ARGS) {
  const std::uint32_t addr = ea<V>(m, i);
  const std::uint32_t n = 32 - i.mem.rt;
  if (!check_range(m, addr, 4 * n, false)) return false;
  for (std::uint32_t k = 0; k < n; ++k)
    m.cpu.r[i.mem.rt + k] = Memory::from_guest<std::uint32_t>(m.mem.host(addr + 4 * k));
  return true;
}

PPC_SEM bool stmw(PPC_ARGS) {
  const std::uint32_t addr = ea<V>(m, i);
  const std::uint32_t n = 32 - i.mem.rt;
  std::uint8_t bytes[128];
  for (std::uint32_t k = 0; k < n; ++k) Memory::to_guest(bytes + 4 * k, m.cpu.r[i.mem.rt + k]);
  const Access acc = m.mem.write_bytes(addr, 4 * n, bytes);
  return acc == Access::Ok || m.access_fault(acc, addr);
}

// Strings fill registers from RT upwards, four bytes each, high byte first,
// wrapping from r31 to r0; a register is cleared when its first byte arrives.
inline bool load_string(Machine& m, std::uint32_t addr, std::uint32_t n, unsigned rt) {
  if (n == 0) return true;
  if (!check_range(m, addr, n, false)) return false;
  unsigned reg = (rt + 31) & 31;
  for (std::uint32_t k = 0; k < n; ++k) {
    const unsigned pos = k & 3;
    if (pos == 0) {
      reg = (reg + 1) & 31;
      m.cpu.r[reg] = 0;
    }
    m.cpu.r[reg] |= std::uint32_t{*m.mem.host(addr + k)} << (24 - 8 * pos);
  }
  return true;
}

inline bool store_string(Machine& m, std::uint32_t addr, std::uint32_t n, unsigned rs) {
  if (n == 0) return true;
  std::uint8_t bytes[128];
  for (std::uint32_t k = 0; k < n; ++k)
    bytes[k] = static_cast<std::uint8_t>(m.cpu.r[(rs + k / 4) & 31] >> (24 - 8 * (k & 3)));
  const Access acc = m.mem.write_bytes(addr, n, bytes);
  return acc == Access::Ok || m.access_fault(acc, addr);
}

PPC_SEM bool lswi(PPC_ARGS) { return load_string(m, m.cpu.r[i.string.ra], i.string.nb, i.string.rt); }
PPC_SEM bool stswi(PPC_ARGS) { return store_string(m, m.cpu.r[i.string.ra], i.string.nb, i.string.rt); }
PPC_SEM bool lswx(PPC_ARGS) { return load_string(m, ea<V>(m, i), m.cpu.xer_bytes, i.mem.rt); }
PPC_SEM bool stswx(PPC_ARGS) { return store_string(m, ea<V>(m, i), m.cpu.xer_bytes, i.mem.rt); }

// One processor, so a reservation is lost only by stwcx. itself; stwcx.
// stores when it holds one for the same address.
PPC_SEM bool lwarx(PPC_ARGS) {
  if (!load<V, std::uint32_t, false>(m, i)) return false;
  m.cpu.reserved = true;
  m.cpu.reservation = ea<V>(m, i);
  return true;
}

PPC_SEM bool stwcx(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t addr = ea<V>(m, i);
  const bool hit = c.reserved && c.reservation == addr;
  if (hit) {
    const Access acc = m.mem.store(addr, c.r[i.mem.rt]);
    if (acc != Access::Ok) return m.access_fault(acc, addr);
  }
  c.reserved = false;
  c.cr[0] = static_cast<std::uint8_t>((hit ? 2 : 0) | c.so);
  return true;
}

// dcbz clears the 32-byte block holding the address; it is a store.
inline constexpr std::uint32_t kCacheBlock = 32;
PPC_SEM bool dcbz(PPC_ARGS) {
  const std::uint32_t addr = ea<V>(m, i) & ~(kCacheBlock - 1);
  static constexpr std::uint8_t zeros[kCacheBlock] = {};
  const Access acc = m.mem.write_bytes(addr, kCacheBlock, zeros);
  return acc == Access::Ok || m.access_fault(acc, ea<V>(m, i));
}

}  // namespace ppcsim::sem
