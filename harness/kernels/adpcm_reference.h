// A host-side IMA ADPCM codec used as the oracle for the ADPCM program: it
// picks each code by successive approximation of the prediction error and
// then moves its predictor by exactly what a decoder reconstructs from that
// code, so encoder and decoder share one reconstruction rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace harness::adpcm {

struct CodecState {
  int predictor = 0;   // last reconstructed sample, -32768..32767
  int step_index = 0;  // 0..88
  bool operator==(const CodecState&) const = default;
};

inline constexpr int kStepIndexCount = 89;

// Quantiser step for a step index.
int step_size(int step_index);

// How the step index moves after a 4-bit code (sign bit ignored).
int step_index_change(unsigned code);

// What a decoder adds to (or subtracts from) its prediction for a code,
// given the step in force before the code.
int reconstruction(unsigned code, int step);

// Codes the samples in one pass, two codes a byte, high nibble first; an odd
// count ends with a low nibble of 0. state runs on to the end.
std::vector<std::uint8_t> encode(std::span<const std::int16_t> samples, CodecState& state);

// Decodes sample_count samples from the code bytes (which must hold at least
// (sample_count + 1) / 2 bytes); state runs on to the end.
std::vector<std::int16_t> decode(std::span<const std::uint8_t> codes, std::size_t sample_count, CodecState& state);

// Signal-to-noise ratio of decoded against original, in dB; infinite when they are equal.
double snr_db(std::span<const std::int16_t> original, std::span<const std::int16_t> decoded);

}  // namespace harness::adpcm
