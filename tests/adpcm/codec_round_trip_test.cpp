// Properties of the kernel's codec over long signals: the decoder retraces
// the coder's predictions, and coding in even-sized pieces equals one call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel_codec.h"
#include "test_signals.h"

namespace {

// The coder's prediction after each sample: one call per sample leaves it in
// the state (the codes do not depend on how the samples are split into calls).
std::vector<std::int16_t> coder_predictions(const std::vector<std::int16_t>& samples, adpcm_state state) {
  std::vector<std::int16_t> predictions;
  predictions.reserve(samples.size());
  std::uint8_t byte = 0;
  for (std::int16_t sample : samples) {
    adpcm_coder(&sample, &byte, 1, &state);
    predictions.push_back(state.valprev);
  }
  return predictions;
}

const adpcm_state kStarts[] = {{0, 0}, {-32768, 88}, {12345, 40}};

TEST(AdpcmCodecRoundTrip, DecoderRetracesTheCodersPredictionsAndEndsInItsState) {
  for (const TestSignal& signal : test_signals()) {
    for (const adpcm_state start : kStarts) {
      SCOPED_TRACE(signal.name + " from " + std::to_string(start.valprev) + "/" + std::to_string(start.index));
      const KernelCoded coded = kernel_encode(signal.samples, start);
      adpcm_state decoder_state = start;
      const auto decoded = kernel_decode(coded.bytes, static_cast<int>(signal.samples.size()), decoder_state);
      EXPECT_EQ(decoded, coder_predictions(signal.samples, start));
      EXPECT_EQ(decoder_state.valprev, coded.state.valprev);
      EXPECT_EQ(decoder_state.index, coded.state.index);
    }
  }
}

TEST(AdpcmCodecRoundTrip, EvenPiecesThenARestCodeAsOneCall) {
  // Piece sizes of every call but the last; the last takes what is left.
  const std::vector<std::vector<std::size_t>> plans = {{2}, {10240}, {4096, 2, 8}, {30000}};
  for (const TestSignal& signal : test_signals()) {
    const KernelCoded whole = kernel_encode(signal.samples, {0, 0});
    for (const auto& plan : plans) {
      SCOPED_TRACE(signal.name + ", first piece " + std::to_string(plan.front()));
      adpcm_state state{0, 0};
      std::vector<std::uint8_t> joined;
      std::size_t at = 0;
      std::size_t turn = 0;
      while (at < signal.samples.size()) {
        const std::size_t want = turn < plan.size() ? plan[turn] : plan.back();
        const std::size_t take = std::min(want, signal.samples.size() - at);
        const std::vector<std::int16_t> piece(signal.samples.begin() + static_cast<std::ptrdiff_t>(at),
                                              signal.samples.begin() + static_cast<std::ptrdiff_t>(at + take));
        const KernelCoded coded = kernel_encode(piece, state);
        joined.insert(joined.end(), coded.bytes.begin(), coded.bytes.end());
        state = coded.state;
        at += take;
        ++turn;
      }
      EXPECT_EQ(joined, whole.bytes);
      EXPECT_EQ(state.valprev, whole.state.valprev);
      EXPECT_EQ(state.index, whole.state.index);
    }
  }
}

// Pairing restarts in every call: an odd piece in the middle ends its own byte.
TEST(AdpcmCodecRoundTrip, EveryCallStartsAFreshByte) {
  const std::vector<std::int16_t> samples = {0, 1000, 1000};
  const KernelCoded first = kernel_encode({samples[0]}, {0, 0});
  const KernelCoded rest = kernel_encode({samples[1], samples[2]}, first.state);
  EXPECT_EQ(first.bytes, (std::vector<std::uint8_t>{0x00}));
  EXPECT_EQ(rest.bytes, (std::vector<std::uint8_t>{0x77}));
  EXPECT_EQ(rest.state.valprev, 41);
  EXPECT_EQ(rest.state.index, 16);
}

}  // namespace
