// The ADPCM driver compiled for the host with the embedded recording, its
// coder replaced by a recording stand-in, and ARR_SIZE set before each run:
// which calls it makes, what it stages for them, and the globals it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/adpcm_expected.h"
#include "recording_coder.h"
#include "speech_samples.h"

extern "C" {
extern short in_Data[684433];
extern unsigned int ARR_SIZE;
extern int16_t pcmdata[10240];
extern uint8_t adpcmdata[5120];
extern struct adpcm_state coder_1_state;
}
// The program's main, renamed so that it does not clash with GoogleTest's.
extern "C" int adpcm_program_main();

namespace {

using harness::adpcm::code_chunk;
using harness::adpcm::pcm_chunk;

// Runs the driver from zeroed results, as a fresh process would start.
void run_driver(unsigned int arr_size) {
  std::fill(std::begin(pcmdata), std::end(pcmdata), int16_t{0});
  std::fill(std::begin(adpcmdata), std::end(adpcmdata), uint8_t{0});
  coder_1_state = adpcm_state{0, 0};
  clear_coder_calls();
  ARR_SIZE = arr_size;
  ASSERT_EQ(adpcm_program_main(), 0);
}

struct DriverCase {
  unsigned int arr_size;
  std::vector<int32_t> call_lengths;
};

std::ostream& operator<<(std::ostream& out, const DriverCase& c) { return out << "ARR_SIZE " << c.arr_size; }

std::vector<DriverCase> driver_cases() {
  std::vector<int32_t> all(66, 10240);
  all.push_back(8593);
  return {
      {0, {}},       {5001, {5001}}, {10239, {10239}}, {10240, {10240}}, {10241, {10240, 1}}, {20480, {10240, 10240}},
      {684433, all},
  };
}

class AdpcmDriver : public testing::TestWithParam<DriverCase> {};

TEST_P(AdpcmDriver, CallsTheCoderOncePerChunkOnTheStagedSamples) {
  const DriverCase& c = GetParam();
  run_driver(c.arr_size);
  const auto& calls = coder_calls();
  ASSERT_EQ(calls.size(), c.call_lengths.size());
  std::size_t at = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE("call " + std::to_string(k));
    EXPECT_EQ(calls[k].len, c.call_lengths[k]);
    EXPECT_EQ(calls[k].indata, pcmdata);
    EXPECT_EQ(calls[k].outdata, adpcmdata);
    EXPECT_EQ(calls[k].state, &coder_1_state);
    EXPECT_TRUE(std::equal(calls[k].staged.begin(), calls[k].staged.end(), in_Data + at))
        << "staged samples are not in_Data[" << at << "...]";
    at += calls[k].staged.size();
  }
}

TEST_P(AdpcmDriver, LeavesTheGlobalsOfOneCallCutIntoChunks) {
  const DriverCase& c = GetParam();
  run_driver(c.arr_size);
  const auto expected = harness::adpcm::expected_globals(speech_samples(), c.arr_size);
  EXPECT_EQ(std::vector<int16_t>(pcmdata, pcmdata + pcm_chunk), expected.pcmdata);
  EXPECT_EQ(std::vector<uint8_t>(adpcmdata, adpcmdata + code_chunk), expected.adpcmdata);
  EXPECT_EQ(coder_1_state.valprev, expected.coder_state.predictor);
  EXPECT_EQ(coder_1_state.index, expected.coder_state.step_index);
}

INSTANTIATE_TEST_SUITE_P(ArrSizes, AdpcmDriver, testing::ValuesIn(driver_cases()),
                         [](const testing::TestParamInfo<DriverCase>& info) {
                           return "ArrSize" + std::to_string(info.param.arr_size);
                         });

TEST(AdpcmDriverInput, EmbedsTheRecording) {
  const auto recording = speech_samples();
  ASSERT_EQ(recording.size(), 684433u);
  EXPECT_TRUE(std::equal(recording.begin(), recording.end(), in_Data));
  EXPECT_EQ(in_Data[684432], 255);
}

TEST(AdpcmDriverEdges, NothingToCodeLeavesEveryResultZero) {
  run_driver(0);
  EXPECT_TRUE(std::all_of(std::begin(pcmdata), std::end(pcmdata), [](int16_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(std::begin(adpcmdata), std::end(adpcmdata), [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(coder_1_state.valprev, 0);
  EXPECT_EQ(coder_1_state.index, 0);
}

TEST(AdpcmDriverEdges, OneSampleAfterAChunkEndsInALowNibbleOfZero) {
  run_driver(10240);
  const std::vector<uint8_t> first_chunk(adpcmdata, adpcmdata + code_chunk);
  run_driver(10241);
  EXPECT_EQ(adpcmdata[0] & 0x0F, 0);
  EXPECT_TRUE(std::equal(adpcmdata + 1, adpcmdata + code_chunk, first_chunk.begin() + 1));
  EXPECT_EQ(pcmdata[0], in_Data[10240]);
  EXPECT_TRUE(std::equal(pcmdata + 1, pcmdata + pcm_chunk, in_Data + 1));
}

}  // namespace
