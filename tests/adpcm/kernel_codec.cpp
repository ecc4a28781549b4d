#include "kernel_codec.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
constexpr std::size_t kGuard = 16;
constexpr std::uint8_t kUntouchedByte = 0xA5;
constexpr std::int16_t kUntouchedSample = 0x5A5A;
}  // namespace

KernelCoded kernel_encode(const std::vector<std::int16_t>& samples, adpcm_state state) {
  const std::size_t written = (samples.size() + 1) / 2;
  std::vector<std::uint8_t> out(written + kGuard, kUntouchedByte);
  adpcm_coder(samples.data(), out.data(), static_cast<int32_t>(samples.size()), &state);
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(written), out.end(),
                          [](std::uint8_t b) { return b == kUntouchedByte; }))
      << "adpcm_coder wrote past " << written << " bytes";
  out.resize(written);
  return {out, state};
}

std::vector<std::int16_t> kernel_decode(const std::vector<std::uint8_t>& bytes, int count, adpcm_state& state) {
  const std::size_t written = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::vector<std::int16_t> out(written + kGuard, kUntouchedSample);
  adpcm_decoder(bytes.data(), out.data(), count, &state);
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(written), out.end(),
                          [](std::int16_t s) { return s == kUntouchedSample; }))
      << "adpcm_decoder wrote past " << written << " samples";
  out.resize(written);
  return out;
}
