// The SHA program: digests the first ARR_SIZE bytes of the text and leaves
// the digest, the bit count and the last block compressed in sha_info.
#pragma once

#include "../kernel_entry.h"

namespace harness {

const KernelEntry& sha_kernel();

// sha_context as laid out in memory: five 32-bit digest words, the bit count
// as low and high 32-bit words, the 64-byte block; 92 bytes, no padding.
GlobalLayout sha_info_layout();

// Bytes the deliverable embeds: the whole of inputs/text.txt.
inline constexpr std::uint32_t sha_input_bytes = 311824;

}  // namespace harness
