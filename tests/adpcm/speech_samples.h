// The recording the ADPCM program embeds, read from inputs/speech.pcm
// (little-endian signed 16-bit samples) for tests that code real sound.
#pragma once

#include <cstdint>
#include <vector>

std::vector<std::int16_t> speech_samples();
