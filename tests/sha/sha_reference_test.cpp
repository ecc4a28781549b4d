// The harness's SHA-0 against the examples of the 1993 standard, and the
// padding rule it is built on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/sha_reference.h"

namespace {

using harness::sha::Digest;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

struct StandardExample {
  const char* name;
  std::vector<std::uint8_t> message;
  Digest digest;
};

// Names the example in test output instead of dumping its bytes.
void PrintTo(const StandardExample& example, std::ostream* out) { *out << example.name; }

class ShaReferenceExample : public testing::TestWithParam<StandardExample> {};

TEST_P(ShaReferenceExample, GivesTheStandardsDigest) {
  const auto& example = GetParam();
  EXPECT_EQ(harness::sha::digest_text(harness::sha::digest(example.message)),
            harness::sha::digest_text(example.digest));
}

INSTANTIATE_TEST_SUITE_P(
    Fips180_1993, ShaReferenceExample,
    testing::Values(
        StandardExample{"abc", bytes_of("abc"), {0x0164b8a9u, 0x14cd2a5eu, 0x74c4f7ffu, 0x082c4d97u, 0xf1edf880u}},
        StandardExample{"two_blocks",
                        bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
                        {0xd2516ee1u, 0xacfa5bafu, 0x33dfc1c4u, 0x71e43844u, 0x9ef134c8u}},
        StandardExample{"million_a",
                        std::vector<std::uint8_t>(1000000, 'a'),
                        {0x3232affau, 0x48628a26u, 0x653b5aaau, 0x44541fd9u, 0x0d690603u}}),
    [](const testing::TestParamInfo<StandardExample>& info) { return std::string(info.param.name); });

TEST(ShaReference, PaddingEndsWithTheBitCountAndFillsWholeBlocks) {
  for (std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 119u, 120u}) {
    SCOPED_TRACE(length);
    const std::vector<std::uint8_t> message(length, 0x61);
    const auto whole = harness::sha::padded(message);
    ASSERT_EQ(whole.size() % 64, 0u);
    // The marker always fits, and at most one extra block is added for it.
    EXPECT_GE(whole.size(), length + 9);
    EXPECT_LT(whole.size(), length + 9 + 64);
    EXPECT_EQ(whole[length], 0x80);
    const std::uint64_t bits = length * 8;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(whole[whole.size() - 8 + i], static_cast<std::uint8_t>(bits >> (56 - 8 * i)));
    EXPECT_EQ(harness::sha::finish(message).blocks, whole.size() / 64);
  }
}

TEST(ShaReference, DigestTextIsFiveZeroPaddedLowerCaseWords) {
  EXPECT_EQ(harness::sha::digest_text({0x0u, 0xau, 0xABCDEF01u, 0xFFFFFFFFu, 0x00100000u}),
            "00000000 0000000a abcdef01 ffffffff 00100000");
}

}  // namespace
