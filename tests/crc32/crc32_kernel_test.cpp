// The CRC-32 kernel functions compiled for the host.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crc_32_IR.h"

// The program defines ARR_SIZE with its input; here each test sets it.
extern "C" uint32_t ARR_SIZE;
uint32_t ARR_SIZE = 0;

namespace {

uint32_t zlib_crc(const std::vector<unsigned char>& bytes) {
  return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::vector<unsigned char> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<unsigned char> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

struct Vector {
  const char* text;
  uint32_t crc;
};

}  // namespace

// Published CRC-32 (IEEE 802.3) values; "123456789" is the standard check.
TEST(Crc32Kernel, PublishedCheckValues) {
  const Vector vectors[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.text);
    auto bytes = bytes_of(v.text);
    EXPECT_EQ(crc32buf(bytes.data(), static_cast<uint32_t>(bytes.size())), v.crc);
    uint32_t crc = 0xDEADBEEFu;
    int32_t count = -1;
    ARR_SIZE = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(crc32file(bytes.data(), &crc, &count), 0);
    EXPECT_EQ(crc, v.crc);
    EXPECT_EQ(count, static_cast<int32_t>(bytes.size()));
  }
}

TEST(Crc32Kernel, UpdateStepFromZero) {
  EXPECT_EQ(updateCRC32(0, 0), 0u);
  EXPECT_EQ(updateCRC32(1, 0), 0x77073096u);
  EXPECT_EQ(updateCRC32(0xFF, 0), 0x2D02EF8Du);
  // The step looks up the low byte of crc xor octet and shifts the rest in.
  EXPECT_EQ(updateCRC32(0x12, 0x12u), 0u);
  EXPECT_EQ(updateCRC32(0, 0xFFFFFF00u), 0x00FFFFFFu);
}

// Entry n of the table is the CRC register after eight shifts of n.
TEST(Crc32Kernel, TableFollowsThePolynomial) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    ASSERT_EQ(crc_32_tab[n], c) << "entry " << n;
  }
}

TEST(Crc32Kernel, EmptyInputGivesZeroEverywhere) {
  unsigned char unused = 0x55;
  EXPECT_EQ(crc32buf(&unused, 0), 0u);
  uint32_t crc = 0xDEADBEEFu;
  int32_t count = 77;
  ARR_SIZE = 0;
  EXPECT_EQ(crc32file(&unused, &crc, &count), 0);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(count, 0);
}

TEST(Crc32Kernel, AgreesWithZlibOnRandomBuffers) {
  std::mt19937 rng(20261220);
  for (size_t n : {1u, 2u, 3u, 7u, 64u, 255u, 256u, 1000u, 4099u, 65536u, 1368864u}) {
    SCOPED_TRACE(n);
    auto bytes = random_bytes(rng, n);
    const uint32_t expected = zlib_crc(bytes);
    EXPECT_EQ(crc32buf(bytes.data(), static_cast<uint32_t>(n)), expected);
    uint32_t crc = 0;
    int32_t count = 0;
    ARR_SIZE = static_cast<uint32_t>(n);
    EXPECT_EQ(crc32file(bytes.data(), &crc, &count), 0);
    EXPECT_EQ(crc, expected);
    EXPECT_EQ(count, static_cast<int32_t>(n));
  }
}

// crc32file takes its length from ARR_SIZE, not from the buffer.
TEST(Crc32Kernel, FileLengthComesFromArrSize) {
  std::mt19937 rng(7);
  auto bytes = random_bytes(rng, 4096);
  std::vector<unsigned char> prefix(bytes.begin(), bytes.begin() + 1000);
  uint32_t crc = 0;
  int32_t count = 0;
  ARR_SIZE = 1000;
  EXPECT_EQ(crc32file(bytes.data(), &crc, &count), 0);
  EXPECT_EQ(crc, zlib_crc(prefix));
  EXPECT_EQ(count, 1000);
}
