// The SHA kernel compiled for the host, checked against the harness's
// independent SHA-0: the core's padding and block handling, the streaming
// driver's staging, sha_print's line and the byte loops.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kernels/sha_reference.h"
#include "my_mem_IR.h"
#include "sha_IR.h"

namespace {

namespace ref = harness::sha;
using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes out(length);
  for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
  return out;
}

ref::Digest digest_of(const sha_context& ctx) {
  return {ctx.digest[0], ctx.digest[1], ctx.digest[2], ctx.digest[3], ctx.digest[4]};
}

Bytes block_of(const sha_context& ctx) { return Bytes(ctx.block, ctx.block + SHA_BLOCK_SIZE); }

// A context with every byte set, so nothing passes for right by being zero.
sha_context dirty_context() {
  sha_context ctx;
  std::fill_n(reinterpret_cast<unsigned char*>(&ctx), sizeof ctx, 0xA5);
  return ctx;
}

// The whole finished context against the reference: digest, bit count, last block.
void expect_finished_like_reference(const sha_context& ctx, const Bytes& message) {
  const ref::Finished expected = ref::finish(message);
  EXPECT_EQ(ref::digest_text(digest_of(ctx)), ref::digest_text(expected.digest));
  EXPECT_EQ(ctx.bit_count_lo, expected.bit_count_lo);
  EXPECT_EQ(ctx.bit_count_hi, expected.bit_count_hi);
  EXPECT_EQ(block_of(ctx), Bytes(expected.last_block.begin(), expected.last_block.end()));
}

sha_context digest_in_one_call(const Bytes& message) {
  sha_context ctx = dirty_context();
  sha_init(&ctx);
  sha_update(&ctx, message.data(), static_cast<int>(message.size()));
  sha_final(&ctx);
  return ctx;
}

TEST(ShaKernel, ContextLayoutIsFiveWordsTwoCountsAndSixtyFourBytes) {
  EXPECT_EQ(offsetof(sha_context, bit_count_lo), 20u);
  EXPECT_EQ(offsetof(sha_context, bit_count_hi), 24u);
  EXPECT_EQ(offsetof(sha_context, block), 28u);
  EXPECT_EQ(sizeof(sha_context), 92u);
}

TEST(ShaKernel, InitSetsTheStartValuesAndLeavesTheBlockAlone) {
  sha_context ctx = dirty_context();
  sha_init(&ctx);
  EXPECT_EQ(digest_of(ctx), ref::initial_digest);
  EXPECT_EQ(ctx.bit_count_lo, 0u);
  EXPECT_EQ(ctx.bit_count_hi, 0u);
  EXPECT_EQ(block_of(ctx), Bytes(SHA_BLOCK_SIZE, 0xA5));
}

TEST(ShaKernel, EmptyMessageGivesTheReferenceDigest) {
  sha_context ctx = dirty_context();
  sha_init(&ctx);
  sha_final(&ctx);
  expect_finished_like_reference(ctx, {});
}

TEST(ShaKernel, StandardExampleAbc) {
  const Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(ref::digest_text(digest_of(digest_in_one_call(abc))), "0164b8a9 14cd2a5e 74c4f7ff 082c4d97 f1edf880");
}

// 55 bytes leave room for the marker and the eight length bytes in the same
// block; from 56 on the length goes into a block of its own, whose first 56
// bytes are zeros.
TEST(ShaKernel, FiftyFiveBytesFinishInOneBlockFiftySixNeedTwo) {
  for (std::size_t length : {55u, 56u}) {
    SCOPED_TRACE(length);
    const Bytes message = random_bytes(length, 55);
    const sha_context ctx = digest_in_one_call(message);
    expect_finished_like_reference(ctx, message);
    EXPECT_EQ(ref::finish(message).blocks, length == 55 ? 1u : 2u);
    const Bytes head = block_of(ctx);
    if (length == 55) {
      EXPECT_TRUE(std::equal(message.begin(), message.end(), head.begin()));
      EXPECT_EQ(head[55], 0x80);
    } else {
      EXPECT_EQ(Bytes(head.begin(), head.begin() + 56), Bytes(56, 0));
    }
  }
}

TEST(ShaKernel, SixtyFourBytesCompressInUpdateAndLeaveNothingWaiting) {
  const Bytes message = random_bytes(64, 64);
  sha_context ctx = dirty_context();
  sha_init(&ctx);
  sha_update(&ctx, message.data(), 64);

  ref::Digest chained = ref::initial_digest;
  ref::Block block{};
  std::copy(message.begin(), message.end(), block.begin());
  ref::compress(chained, block);
  EXPECT_EQ(digest_of(ctx), chained);
  EXPECT_EQ(ctx.bit_count_lo, 512u);
  EXPECT_EQ((ctx.bit_count_lo >> 3) & 63u, 0u);

  // Nothing waits, so the marker opens the final block.
  sha_final(&ctx);
  expect_finished_like_reference(ctx, message);
  EXPECT_EQ(ctx.block[0], 0x80);
}

TEST(ShaKernel, BitCountCarriesIntoTheHighWord) {
  struct Case {
    std::uint32_t lo, hi;
    int count;
    std::uint32_t want_lo, want_hi;
  };
  const Case cases[] = {
      {0xFFFFFFF8u, 0, 1, 0x00000000u, 1},
      {0xFFFFFFF8u, 7, 2, 0x00000008u, 8},
      {0xFFFFFF00u, 0, 31, 0xFFFFFFF8u, 0},
      {0x00000000u, 3, 64, 0x00000200u, 3},
  };
  const Bytes message(64, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    sha_context ctx = dirty_context();
    sha_init(&ctx);
    ctx.bit_count_lo = c.lo;
    ctx.bit_count_hi = c.hi;
    sha_update(&ctx, message.data(), c.count);
    EXPECT_EQ(ctx.bit_count_lo, c.want_lo);
    EXPECT_EQ(ctx.bit_count_hi, c.want_hi);
  }
}

TEST(ShaKernel, RandomMessagesOfManyLengthsMatchTheReference) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t n : {255u, 256u, 1000u, 4095u, 8191u, 8192u, 8193u, 65543u, 100000u}) lengths.push_back(n);
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const Bytes message = random_bytes(length, static_cast<unsigned>(length) + 1);
    expect_finished_like_reference(digest_in_one_call(message), message);
  }
}

TEST(ShaKernel, PiecesOf8192BytesPlusATailEqualOneCall) {
  for (std::size_t tail : {0u, 1u, 63u, 64u, 100u, 8191u}) {
    SCOPED_TRACE(tail);
    const Bytes message = random_bytes(3 * 8192 + tail, static_cast<unsigned>(tail) + 7);
    sha_context pieces = dirty_context();
    sha_init(&pieces);
    for (std::size_t offset = 0; offset < message.size(); offset += 8192) {
      const std::size_t size = std::min<std::size_t>(8192, message.size() - offset);
      sha_update(&pieces, message.data() + offset, static_cast<int>(size));
    }
    sha_final(&pieces);
    const sha_context whole = digest_in_one_call(message);
    EXPECT_EQ(digest_of(pieces), digest_of(whole));
    EXPECT_EQ(block_of(pieces), block_of(whole));
    expect_finished_like_reference(pieces, message);
  }
}

Bytes text_input() {
  std::ifstream in(SHA_TEXT_INPUT, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ShaStream, LengthsAroundTheStagingSizeAndTheWholeText) {
  const Bytes text = text_input();
  ASSERT_EQ(text.size(), 311824u) << SHA_TEXT_INPUT;
  for (std::uint32_t length : {0u, 1u, 8192u, 8193u, 16384u, 311824u}) {
    SCOPED_TRACE(length);
    sha_context ctx = dirty_context();
    sha_stream(&ctx, text.data(), length);
    expect_finished_like_reference(ctx, Bytes(text.begin(), text.begin() + length));
  }
}

TEST(ShaStream, TheWholeTextHasTheBitCountOfItsBytes) {
  const Bytes text = text_input();
  ASSERT_EQ(text.size(), 311824u);
  sha_context ctx = dirty_context();
  sha_stream(&ctx, text.data(), static_cast<std::uint32_t>(text.size()));
  EXPECT_EQ(ctx.bit_count_lo, 2494592u);
  EXPECT_EQ(ctx.bit_count_hi, 0u);
}

// Runs sha_print in a child whose standard output is a pipe, and returns
// everything the child wrote.
std::string printed_by_sha_print(const sha_context& ctx) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    sha_print(&ctx);
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return out;
}

TEST(ShaPrint, FreshContextPrintsTheStartValues) {
  sha_context ctx = dirty_context();
  sha_init(&ctx);
  EXPECT_EQ(printed_by_sha_print(ctx), "67452301 efcdab89 98badcfe 10325476 c3d2e1f0\n");
}

TEST(ShaPrint, WordsArePaddedToEightDigits) {
  const ref::Digest words = {0x0u, 0x1u, 0x00ABCDEFu, 0xFFFFFFFFu, 0x80000000u};
  sha_context ctx = dirty_context();
  std::copy(words.begin(), words.end(), ctx.digest);
  EXPECT_EQ(printed_by_sha_print(ctx), "00000000 00000001 00abcdef ffffffff 80000000\n");
}

TEST(ShaMyMem, CopyAndFillTouchExactlyCountBytes) {
  for (std::uint32_t count : {0u, 1u, 7u, 64u}) {
    SCOPED_TRACE(count);
    const Bytes source = random_bytes(64, 3);
    Bytes copied(66, 0xEE);
    my_memcpy(copied.data() + 1, source.data(), count);
    Bytes want(66, 0xEE);
    std::copy_n(source.begin(), count, want.begin() + 1);
    EXPECT_EQ(copied, want);

    Bytes filled(66, 0xEE);
    my_memset(filled.data() + 1, 0x1C5, count);  // only the low byte is stored
    Bytes want_filled(66, 0xEE);
    std::fill_n(want_filled.begin() + 1, count, 0xC5);
    EXPECT_EQ(filled, want_filled);
  }
}

}  // namespace
