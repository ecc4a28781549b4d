// The ADPCM program: codes ARR_SIZE samples of the recording chunk by chunk
// and leaves the last chunk's samples in pcmdata, its codes in adpcmdata and
// the coder state after the last sample in coder_1_state.
#pragma once

#include "../kernel_entry.h"

namespace harness {

const KernelEntry& adpcm_kernel();

}  // namespace harness
