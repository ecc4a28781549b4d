// The floating-point status and control register: bit masks (bit 0 is the
// most significant, as the books number them) and the rule that keeps its
// two summary bits consistent with the bits they summarise.
#pragma once

#include <cstdint>

namespace ppcsim::fpscr {

constexpr std::uint32_t bit(int n) { return 0x80000000u >> n; }

inline constexpr std::uint32_t kFX = bit(0);   // some exception bit went from 0 to 1
inline constexpr std::uint32_t kFEX = bit(1);  // an enabled exception is set (summary)
inline constexpr std::uint32_t kVX = bit(2);   // some invalid-operation cause is set (summary)
inline constexpr std::uint32_t kOX = bit(3), kUX = bit(4), kZX = bit(5), kXX = bit(6);
inline constexpr std::uint32_t kVXSNAN = bit(7), kVXISI = bit(8), kVXIDI = bit(9), kVXZDZ = bit(10);
inline constexpr std::uint32_t kVXIMZ = bit(11), kVXVC = bit(12);
inline constexpr std::uint32_t kFR = bit(13), kFI = bit(14);
inline constexpr std::uint32_t kFPRF = 0x1fu << 12;  // bits 15..19: class C and the condition code
inline constexpr std::uint32_t kFPCC = 0xfu << 12;   // bits 16..19: FL, FG, FE, FU
inline constexpr std::uint32_t kReserved = bit(20);  // not stored: reads as zero, as on QEMU
inline constexpr std::uint32_t kVXSOFT = bit(21), kVXSQRT = bit(22), kVXCVI = bit(23);
inline constexpr std::uint32_t kVE = bit(24), kOE = bit(25), kUE = bit(26), kZE = bit(27), kXE = bit(28);
inline constexpr std::uint32_t kNI = bit(29);
inline constexpr std::uint32_t kRN = 3;  // bits 30..31: rounding mode

inline constexpr std::uint32_t kVXCauses =
    kVXSNAN | kVXISI | kVXIDI | kVXZDZ | kVXIMZ | kVXVC | kVXSOFT | kVXSQRT | kVXCVI;
// The sticky exception bits whose change from 0 to 1 sets FX.
inline constexpr std::uint32_t kExceptions = kOX | kUX | kZX | kXX | kVXCauses;

// VX and FEX recomputed from the bits they summarise. The enable bits sit
// 22 places below OX..XX, in the same order.
constexpr std::uint32_t summarise(std::uint32_t v) {
  v &= ~(kVX | kFEX);
  if (v & kVXCauses) v |= kVX;
  const std::uint32_t enabled = ((v & (kVX | kOX | kUX | kZX | kXX)) >> 22) & (v & (kVE | kOE | kUE | kZE | kXE));
  if (enabled) v |= kFEX;
  return v;
}

}  // namespace ppcsim::fpscr
