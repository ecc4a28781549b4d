// Comparison of two dumps: which fields are named, and how differences in
// undefined results are kept apart.
#include <gtest/gtest.h>

#include "result_compare.h"

namespace sim_diff {
namespace {

// Default sequences are enough, as compare_batch uses only the size of the batch.
std::vector<Sequence> two_sequences() { return std::vector<Sequence>(2); }

TEST(ResultCompare, EqualDumpsGiveNoMismatch) {
  const std::vector<std::uint8_t> dump(2 * kRecordSize, 0x5a);
  EXPECT_TRUE(compare_batch(two_sequences(), dump, dump, false).empty());
}

TEST(ResultCompare, NamesTheDifferingFieldOfTheRightSequence) {
  const std::vector<std::uint8_t> expected(2 * kRecordSize, 0);
  struct Case {
    std::size_t offset;
    const char* field;
  };
  // Differences are found per word, so a byte inside a word is reported under the word's start:
  // 0x1d gives scratch+0x1c, and kXerOffset + 3 still gives xer.
  for (const Case c : {Case{4 * 5, "r5"}, Case{kCrOffset, "cr"}, Case{kXerOffset + 3, "xer"}, Case{kLrOffset, "lr"},
                       Case{kCtrOffset, "ctr"}, Case{kScratchOffset + 0x1d, "scratch+0x1c"}}) {
    auto actual = expected;
    // Adding kRecordSize puts the change in the second record, hence position 1 below.
    actual[kRecordSize + c.offset] = 1;
    const auto mismatches = compare_batch(two_sequences(), expected, actual, false);
    ASSERT_EQ(mismatches.size(), 1u) << c.field;
    EXPECT_EQ(mismatches[0].position, 1u);
    ASSERT_EQ(mismatches[0].defined.size(), 1u);
    EXPECT_EQ(mismatches[0].defined[0].field, c.field);
  }
}

TEST(ResultCompare, UndefinedResultsAreInformationUnlessAskedFor) {
  const std::vector<std::uint8_t> expected(2 * kRecordSize, 0);
  auto actual = expected;
  // Byte 3 is the lowest of a big-endian word, so the value reads as 7, not 0x07000000.
  actual[kUndefinedOffset + 3] = 7;
  auto loose = compare_batch(two_sequences(), expected, actual, false);
  ASSERT_EQ(loose.size(), 1u);
  EXPECT_TRUE(loose[0].defined.empty());
  ASSERT_EQ(loose[0].undefined.size(), 1u);
  EXPECT_EQ(loose[0].undefined[0].actual, 7u);
  auto strict = compare_batch(two_sequences(), expected, actual, true);
  ASSERT_EQ(strict.size(), 1u);
  EXPECT_EQ(strict[0].defined.size(), 1u);
}

TEST(ResultCompare, DecodesXerAndCr) {
  // The top digit 0xa is 1010: SO set, OV clear, CA set.
  EXPECT_EQ(describe_field("xer", 0xa0000005), "SO CA count=5");
  // The top nibble 9 is 8 + 1, lt and so; the last nibble 2 is eq, in cr7.
  EXPECT_EQ(describe_field("cr", 0x90000002), "cr0=lt,so cr1=- cr2=- cr3=- cr4=- cr5=- cr6=- cr7=eq");
  EXPECT_EQ(describe_field("r3", 1), "");
}

}  // namespace
}  // namespace sim_diff
