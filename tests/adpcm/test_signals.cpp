#include "test_signals.h"

#include <algorithm>
#include <random>

#include "speech_samples.h"

namespace {

std::vector<std::int16_t> full_range_noise(std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> value(-32768, 32767);
  std::vector<std::int16_t> samples(count);
  for (auto& s : samples) s = static_cast<std::int16_t>(value(gen));
  return samples;
}

std::vector<std::int16_t> random_walk(std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> stride(0.0, 600.0);
  std::vector<std::int16_t> samples(count);
  double level = 0.0;
  for (auto& s : samples) {
    level = std::clamp(level + stride(gen), -32768.0, 32767.0);
    s = static_cast<std::int16_t>(level);
  }
  return samples;
}

}  // namespace

std::vector<TestSignal> test_signals() {
  return {
      {"FullRangeNoise", full_range_noise(30001, 11)},
      {"RandomWalk", random_walk(30001, 12)},
      {"Speech", speech_samples()},
  };
}
