// Hand-derived coding cases, each run through both the kernel's coder and the
// harness's reference encoder: bytes written and the state left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kernel_codec.h"
#include "kernels/adpcm_reference.h"

namespace {

struct Coded {
  std::vector<std::uint8_t> bytes;
  int valprev;
  int index;
};

struct VectorCase {
  std::string name;
  int valprev;
  int index;
  std::vector<std::int16_t> samples;
  Coded expected;
};

std::ostream& operator<<(std::ostream& out, const VectorCase& c) { return out << c.name; }

Coded code_with_kernel(const VectorCase& c) {
  adpcm_state state{static_cast<int16_t>(c.valprev), static_cast<int8_t>(c.index)};
  const KernelCoded coded = kernel_encode(c.samples, state);
  return {coded.bytes, coded.state.valprev, coded.state.index};
}

Coded code_with_reference(const VectorCase& c) {
  harness::adpcm::CodecState state{c.valprev, c.index};
  const auto bytes = harness::adpcm::encode(c.samples, state);
  return {bytes, state.predictor, state.step_index};
}

void expect_coded(const Coded& actual, const Coded& expected) {
  EXPECT_EQ(actual.bytes, expected.bytes);
  EXPECT_EQ(actual.valprev, expected.valprev);
  EXPECT_EQ(actual.index, expected.index);
}

// Steps used below: index 0 -> 7, index 8 -> 16, index 88 -> 32767.
const std::vector<VectorCase> kCases = {
    // 0 matches the prediction (code 0, index stays at 0); 1000 takes all of
    // 7 + 3 + 1 plus the eighth 0: prediction 11, index 0 + 8.
    {"TwoSamplesFromZero", 0, 0, {0, 1000}, {{0x07}, 11, 8}},
    // The third code goes out alone, high nibble, low nibble 0:
    // 11 + 2 + 16 + 8 + 4 = 41, index 8 + 8.
    {"ThreeSamplesWriteTwoBytes", 0, 0, {0, 1000, 1000}, {{0x07, 0x70}, 41, 16}},
    {"OneSampleWritesOneByte", 0, 0, {1000}, {{0x70}, 11, 8}},
    {"NegativeDifferenceSetsTheSign", 0, 0, {-1000}, {{0xF0}, -11, 8}},
    {"ZerosStayZero", 0, 0, {0, 0, 0, 0, 0, 0}, {{0x00, 0x00, 0x00}, 0, 0}},
    // A difference equal to the step sets the whole-step bit.
    {"DifferenceEqualToTheStep", 0, 0, {7}, {{0x40}, 7, 2}},
    // 6 = 3 + 3: the half and quarter bits, 0 + 3 + 1 = 4.
    {"DifferenceBelowTheStep", 0, 0, {6}, {{0x30}, 4, 0}},
    // 65535 does not overflow: 4095 + 32767 + 16383 + 8191 = 61436 on -32768.
    {"LargestRiseFromTheBottom", -32768, 88, {32767}, {{0x70}, 28668, 88}},
    {"LargestFallFromTheTop", 32767, 88, {-32768}, {{0xF0}, -28669, 88}},
    // 32000 + 4095 = 36095 clamps to 32767; code 0 lowers the index.
    {"PredictionClampsAtTheTop", 32000, 88, {32767}, {{0x00}, 32767, 87}},
    {"PredictionClampsAtTheBottom", -32000, 88, {-32768}, {{0x80}, -32768, 87}},
    {"NoSamplesKeepTheState", 1234, 40, {}, {{}, 1234, 40}},
};

class AdpcmCodecVectors : public testing::TestWithParam<VectorCase> {};

TEST_P(AdpcmCodecVectors, KernelCoder) { expect_coded(code_with_kernel(GetParam()), GetParam().expected); }

TEST_P(AdpcmCodecVectors, ReferenceEncoder) { expect_coded(code_with_reference(GetParam()), GetParam().expected); }

// Decoding the expected bytes from the same start ends in the expected state.
TEST_P(AdpcmCodecVectors, KernelDecoderEndsInTheCodersState) {
  const VectorCase& c = GetParam();
  adpcm_state state{static_cast<int16_t>(c.valprev), static_cast<int8_t>(c.index)};
  kernel_decode(c.expected.bytes, static_cast<int>(c.samples.size()), state);
  EXPECT_EQ(state.valprev, c.expected.valprev);
  EXPECT_EQ(state.index, c.expected.index);
}

INSTANTIATE_TEST_SUITE_P(HandDerived, AdpcmCodecVectors, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<VectorCase>& info) { return info.param.name; });

// A negative count is treated as no samples: nothing written, state unchanged.
TEST(AdpcmKernelCodec, NegativeLengthTouchesNothing) {
  std::vector<std::uint8_t> bytes(4, 0xA5);
  std::vector<std::int16_t> samples(4, 0x5A5A);
  adpcm_state state{-77, 30};
  adpcm_coder(samples.data(), bytes.data(), -3, &state);
  adpcm_decoder(bytes.data(), samples.data(), -3, &state);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(4, 0xA5));
  EXPECT_EQ(samples, std::vector<std::int16_t>(4, 0x5A5A));
  EXPECT_EQ(state.valprev, -77);
  EXPECT_EQ(state.index, 30);
}

}  // namespace
