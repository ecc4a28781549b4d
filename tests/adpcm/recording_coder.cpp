#include "recording_coder.h"

#include <algorithm>
#include <span>

#include "kernels/adpcm_reference.h"

namespace {
std::vector<CoderCall> calls;
}

const std::vector<CoderCall>& coder_calls() { return calls; }
void clear_coder_calls() { calls.clear(); }

extern "C" void adpcm_coder(const int16_t* indata, uint8_t* outdata, int32_t len, struct adpcm_state* state) {
  const std::size_t count = len > 0 ? static_cast<std::size_t>(len) : 0;
  calls.push_back({indata, outdata, len, state, std::vector<std::int16_t>(indata, indata + count)});
  harness::adpcm::CodecState codec{state->valprev, state->index};
  const auto bytes = harness::adpcm::encode(std::span<const std::int16_t>(indata, count), codec);
  std::copy(bytes.begin(), bytes.end(), outdata);
  state->valprev = static_cast<int16_t>(codec.predictor);
  state->index = static_cast<int8_t>(codec.step_index);
}
