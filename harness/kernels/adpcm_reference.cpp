#include "adpcm_reference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace harness::adpcm {
namespace {

// The IMA ADPCM step sizes: 7 rising by roughly a tenth each time to 32767.
constexpr std::array<int, kStepIndexCount> kSteps = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr unsigned kSignBit = 8;

int saturate_sample(int value) { return std::clamp(value, -32768, 32767); }

int next_step_index(int step_index, unsigned code) {
  return std::clamp(step_index + step_index_change(code), 0, kStepIndexCount - 1);
}

// The 3-bit magnitude for a prediction error: step, step/2 and step/4 are
// taken away in turn wherever what is left still reaches them.
unsigned quantise(int distance, int step) {
  unsigned magnitude = 0;
  int part = step;
  for (unsigned bit = 4; bit != 0; bit >>= 1) {
    if (distance >= part) {
      magnitude |= bit;
      distance -= part;
    }
    part >>= 1;
  }
  return magnitude;
}

void check_state(const CodecState& state) {
  if (state.step_index < 0 || state.step_index >= kStepIndexCount)
    throw std::invalid_argument("adpcm_reference: step index out of range");
}

}  // namespace

int step_size(int step_index) { return kSteps.at(static_cast<std::size_t>(step_index)); }

int step_index_change(unsigned code) {
  const unsigned magnitude = code & 7u;
  return magnitude < 4 ? -1 : 2 * (static_cast<int>(magnitude) - 3);
}

int reconstruction(unsigned code, int step) {
  int amount = step >> 3;
  if (code & 4u) amount += step;
  if (code & 2u) amount += step >> 1;
  if (code & 1u) amount += step >> 2;
  return amount;
}

std::vector<std::uint8_t> encode(std::span<const std::int16_t> samples, CodecState& state) {
  check_state(state);
  std::vector<std::uint8_t> bytes;
  bytes.reserve((samples.size() + 1) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const int step = step_size(state.step_index);
    const int error = samples[i] - state.predictor;
    const unsigned sign = error < 0 ? kSignBit : 0u;
    const unsigned code = sign | quantise(std::abs(error), step);
    const int amount = reconstruction(code, step);
    state.predictor = saturate_sample(sign ? state.predictor - amount : state.predictor + amount);
    state.step_index = next_step_index(state.step_index, code);
    if (i % 2 == 0)
      bytes.push_back(static_cast<std::uint8_t>(code << 4));
    else
      bytes.back() = static_cast<std::uint8_t>(bytes.back() | code);
  }
  return bytes;
}

std::vector<std::int16_t> decode(std::span<const std::uint8_t> codes, std::size_t sample_count, CodecState& state) {
  check_state(state);
  if (codes.size() < (sample_count + 1) / 2)
    throw std::invalid_argument("adpcm_reference: too few code bytes for the sample count");
  std::vector<std::int16_t> samples;
  samples.reserve(sample_count);
  for (std::size_t i = 0; i < sample_count; ++i) {
    const std::uint8_t byte = codes[i / 2];
    const unsigned code = (i % 2 == 0) ? (byte >> 4) & 0xFu : byte & 0xFu;
    const int amount = reconstruction(code, step_size(state.step_index));
    state.predictor = saturate_sample((code & kSignBit) ? state.predictor - amount : state.predictor + amount);
    state.step_index = next_step_index(state.step_index, code);
    samples.push_back(static_cast<std::int16_t>(state.predictor));
  }
  return samples;
}

double snr_db(std::span<const std::int16_t> original, std::span<const std::int16_t> decoded) {
  if (original.size() != decoded.size()) throw std::invalid_argument("adpcm_reference: signals of different lengths");
  double signal = 0.0;
  double noise = 0.0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    const double x = original[i];
    const double e = x - decoded[i];
    signal += x * x;
    noise += e * e;
  }
  if (noise == 0.0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(signal / noise);
}

}  // namespace harness::adpcm
