// Layout of one record of the guest array diff_results. Before a sequence
// runs, its record holds the initial machine state (loaded by the prologue);
// afterwards it holds the final state. Words are big-endian, as in the guest.
#pragma once

#include <cstddef>

namespace sim_diff {

inline constexpr std::size_t kGprOffset = 0;  // r0..r31, r31 unused (base)
inline constexpr std::size_t kCrOffset = 128;
inline constexpr std::size_t kXerOffset = 132;
inline constexpr std::size_t kLrOffset = 136;
inline constexpr std::size_t kCtrOffset = 140;
// Values the architecture leaves undefined are parked here (value, then CR)
// and removed from the registers, so they cannot leak into defined results.
inline constexpr std::size_t kUndefinedOffset = 144;
inline constexpr int kUndefinedSlots = 2;
inline constexpr std::size_t kUndefinedSlotSize = 8;
// Memory the loads and stores use: four 32-byte blocks for dcbz, since the
// array is 32-byte aligned and kRecordSize is a multiple of 32.
inline constexpr std::size_t kScratchOffset = 160;
inline constexpr std::size_t kScratchSize = 128;
// f0..f31 as doubles, then the FPSCR as the low word of a double (what
// mffs gives; the high word is zero on both QEMU and ppcsim), then padding.
inline constexpr std::size_t kFprOffset = kScratchOffset + kScratchSize;
inline constexpr std::size_t kFpscrOffset = kFprOffset + 32 * 8;
inline constexpr std::size_t kRecordSize = kFpscrOffset + 32;
static_assert(kScratchOffset % 32 == 0 && kRecordSize % 32 == 0);

// r31 always points at the current record; the generated code never writes
// it except through lmw/lswi, after which it is set again.
inline constexpr int kBaseReg = 31;

// Defined XER bits: SO, OV, CA and the string byte count.
inline constexpr unsigned kXerDefinedMask = 0xe000007fu;

// FPSCR[FR], which QEMU 7.2 never updates (it keeps what was written), is
// left out of the comparison.
inline constexpr unsigned kFpscrCompared = ~0x00040000u;

}  // namespace sim_diff
