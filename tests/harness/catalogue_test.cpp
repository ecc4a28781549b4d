// The catalogue turns the same bytes into different numbers per byte order,
// and compares decoded globals value by value.
#include "catalogue.h"

#include <gtest/gtest.h>

#include <vector>

using namespace harness;

namespace {

const std::vector<std::uint8_t> bytes{0x80, 0x01, 0xfe, 0xff};

struct DecodeCase {
  ScalarType type;
  std::vector<std::int64_t> little;
  std::vector<std::int64_t> big;
};

class DecodeBothOrders : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBothOrders, GivesTheValuesOfEachByteOrder) {
  const DecodeCase& c = GetParam();
  GlobalLayout layout = scalar_global("g", c.type, bytes.size() / scalar_size(c.type));
  auto little = decode(layout, bytes, ByteOrder::little);
  auto big = decode(layout, bytes, ByteOrder::big);
  ASSERT_TRUE(little.global) << little.error;
  ASSERT_TRUE(big.global) << big.error;
  EXPECT_EQ(little.global->fields.at(0).values, c.little);
  EXPECT_EQ(big.global->fields.at(0).values, c.big);
}

INSTANTIATE_TEST_SUITE_P(
    EveryScalarType, DecodeBothOrders,
    ::testing::Values(DecodeCase{ScalarType::u8, {0x80, 0x01, 0xfe, 0xff}, {0x80, 0x01, 0xfe, 0xff}},
                      DecodeCase{ScalarType::i8, {-128, 1, -2, -1}, {-128, 1, -2, -1}},
                      DecodeCase{ScalarType::u16, {0x0180, 0xfffe}, {0x8001, 0xfeff}},
                      DecodeCase{ScalarType::i16, {384, -2}, {-32767, -257}},
                      DecodeCase{ScalarType::u32, {0xfffe0180}, {0x8001feff}},
                      DecodeCase{ScalarType::i32, {-130688}, {-2147352833}}),
    [](const auto& info) { return scalar_name(info.param.type); });

// A record like the ADPCM state: a 16-bit field, an 8-bit one, padding.
GlobalLayout record_layout() {
  return GlobalLayout{"state", {{"valprev", ScalarType::i16, 1, 0}, {"index", ScalarType::i8, 1, 2}}, 4};
}

TEST(Catalogue, DecodesRecordFieldsAtTheirOffsets) {
  const std::vector<std::uint8_t> big_bytes{0xff, 0xf9, 0x05, 0x00};
  const std::vector<std::uint8_t> little_bytes{0xf9, 0xff, 0x05, 0x00};
  auto big = decode(record_layout(), big_bytes, ByteOrder::big);
  auto little = decode(record_layout(), little_bytes, ByteOrder::little);
  ASSERT_TRUE(big.global && little.global);
  EXPECT_EQ(big.global->field("valprev")->values, std::vector<std::int64_t>{-7});
  EXPECT_EQ(big.global->field("index")->values, std::vector<std::int64_t>{5});
  EXPECT_FALSE(first_difference(*big.global, *little.global)) << "same values, different bytes";
}

TEST(Catalogue, RefusesBytesOfTheWrongSize) {
  const std::vector<std::uint8_t> three{1, 2, 3};
  auto result = decode(scalar_global("my_crc", ScalarType::u32), three, ByteOrder::big);
  EXPECT_FALSE(result.global);
  EXPECT_EQ(result.error, "my_crc is 3 bytes, expected 4");
}

TEST(Catalogue, ReportsTheFirstDifferenceWithItsPlace) {
  GlobalLayout layout{"sha_info", {{"digest", ScalarType::u32, 2, 0}, {"count", ScalarType::i32, 1, 8}}, 12};
  const std::vector<std::uint8_t> a{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  const std::vector<std::uint8_t> b{0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 4};
  auto da = decode(layout, a, ByteOrder::big);
  auto db = decode(layout, b, ByteOrder::big);
  ASSERT_TRUE(da.global && db.global);
  EXPECT_EQ(first_difference(*da.global, *db.global), "sha_info.digest[1]: 0x00000002 vs 0x00000009");

  auto scalar_a =
      decode(scalar_global("my_charcnt", ScalarType::i32), std::vector<std::uint8_t>{0, 0, 0, 5}, ByteOrder::big);
  auto scalar_b =
      decode(scalar_global("my_charcnt", ScalarType::i32), std::vector<std::uint8_t>{6, 0, 0, 0}, ByteOrder::little);
  EXPECT_EQ(first_difference(*scalar_a.global, *scalar_b.global), "my_charcnt: 5 vs 6");
}

TEST(Catalogue, NamesAndParsesScalarTypes) {
  for (ScalarType type :
       {ScalarType::u8, ScalarType::i8, ScalarType::u16, ScalarType::i16, ScalarType::u32, ScalarType::i32})
    EXPECT_EQ(parse_scalar_type(scalar_name(type)), type);
  EXPECT_FALSE(parse_scalar_type("u64"));
}

}  // namespace
