// The committed input files have the shape the kernel programs are built for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(SUITE_INPUTS_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(embed_inputs, SpeechHasItsLengthRangeAndLastSample) {
  const std::string bytes = read_file("speech.pcm");
  ASSERT_EQ(bytes.size(), 1368866u);
  std::vector<int> samples;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const auto low = static_cast<unsigned char>(bytes[i]);
    const auto high = static_cast<unsigned char>(bytes[i + 1]);
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8)));
  }
  ASSERT_EQ(samples.size(), 684433u);
  EXPECT_EQ(*std::min_element(samples.begin(), samples.end()), -20829);
  EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 15168);
  EXPECT_EQ(samples.back(), 255);
}

TEST(embed_inputs, TextIsSixteenLinesOfLettersAndDigits) {
  const std::string text = read_file("text.txt");
  ASSERT_EQ(text.size(), 311824u);
  constexpr std::size_t line_length = 19488;
  for (std::size_t line = 0; line < 16; ++line) {
    const std::size_t start = line * (line_length + 1);
    const std::string body = text.substr(start, line_length);
    EXPECT_TRUE(
        std::all_of(body.begin(), body.end(),
                    [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
        << "line " << line + 1;
    EXPECT_EQ(text[start + line_length], '\n') << "line " << line + 1;
  }
}

}  // namespace
