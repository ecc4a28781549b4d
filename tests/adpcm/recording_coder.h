// A stand-in for adpcm_coder, linked with the driver compiled for the host:
// it notes every call (the pointers, the count, the samples staged for it)
// and codes with the harness's reference so the driver's globals fill as
// they would with the real coder.
#pragma once

#include <cstdint>
#include <vector>

#include "adpcm_IR.h"

struct CoderCall {
  const int16_t* indata;
  const uint8_t* outdata;
  int32_t len;
  const adpcm_state* state;
  std::vector<std::int16_t> staged;  // the len samples at indata when called
};

// The calls since the last clear_coder_calls().
const std::vector<CoderCall>& coder_calls();
void clear_coder_calls();
