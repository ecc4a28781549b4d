// The kernel's codec, compiled for the host, behind a vector interface with
// guards that catch a write past the bytes or samples a call may touch.
#pragma once

#include <cstdint>
#include <vector>

#include "adpcm_IR.h"

struct KernelCoded {
  std::vector<std::uint8_t> bytes;
  adpcm_state state;
};

// Codes the samples in one call; fails the test on a write past (len + 1) / 2 bytes.
KernelCoded kernel_encode(const std::vector<std::int16_t>& samples, adpcm_state state);

// Decodes count samples in one call; fails the test on a write past count samples.
std::vector<std::int16_t> kernel_decode(const std::vector<std::uint8_t>& bytes, int count, adpcm_state& state);
