// The CRC-32 program: checksums the first ARR_SIZE bytes of the recording
// and leaves the CRC in my_crc and the byte count in my_charcnt.
#pragma once

#include "../kernel_entry.h"

namespace harness {

const KernelEntry& crc32_kernel();

// Bytes the deliverables embed: the recording's first 684432 samples.
inline constexpr std::uint32_t crc32_input_bytes = 1368864;

}  // namespace harness
