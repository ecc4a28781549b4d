// What the ADPCM program must leave in its result globals, derived from one
// reference call over all the samples it codes rather than by replaying its
// chunk loop: the program's chunks are even-sized, so its code stream is the
// one-call stream cut into code_chunk-byte pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "adpcm_reference.h"

namespace harness::adpcm {

inline constexpr std::size_t pcm_chunk = 10240;           // samples per coder call
inline constexpr std::size_t code_chunk = pcm_chunk / 2;  // code bytes per full chunk
inline constexpr std::size_t recording_samples = 684433;  // samples of the embedded recording

struct ProgramGlobals {
  std::vector<std::int16_t> pcmdata;    // pcm_chunk samples
  std::vector<std::uint8_t> adpcmdata;  // code_chunk bytes
  CodecState coder_state;
  std::vector<std::uint8_t> stream;  // the whole code stream the pieces come from
};

// The globals after the program has coded the first arr_size samples of
// recording (arr_size <= recording.size()).
ProgramGlobals expected_globals(std::span<const std::int16_t> recording, std::size_t arr_size);

}  // namespace harness::adpcm
