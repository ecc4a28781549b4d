// Sample sequences for codec tests: seeded random noise over the whole 16-bit
// range, a random walk that the predictor can follow, and the recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TestSignal {
  std::string name;
  std::vector<std::int16_t> samples;
};

std::vector<TestSignal> test_signals();
