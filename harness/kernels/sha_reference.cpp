#include "sha_reference.h"

#include <cstdio>

#include "hex_text.hpp"

namespace harness::sha {

namespace {

std::uint32_t rotate_left(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round function and constant of round t (0 to 79).
std::uint32_t round_function(int t, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  if (t < 20) return (b & c) | (~b & d);
  if (t < 40) return b ^ c ^ d;
  if (t < 60) return (b & c) | (b & d) | (c & d);
  return b ^ c ^ d;
}

std::uint32_t round_constant(int t) {
  static constexpr std::uint32_t k[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  return k[t / 20];
}

}  // namespace

void compress(Digest& state, const Block& block) {
  std::array<std::uint32_t, 16> w{};
  for (std::size_t i = 0; i < 16; ++i)
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};

  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    const std::size_t s = static_cast<std::size_t>(t) & 15;
    // 1993 schedule: the xor of four earlier words, not rotated.
    if (t >= 16) w[s] = w[(s + 13) & 15] ^ w[(s + 8) & 15] ^ w[(s + 2) & 15] ^ w[s];
    const std::uint32_t temp = rotate_left(a, 5) + round_function(t, b, c, d) + e + w[s] + round_constant(t);
    e = d;
    d = c;
    c = rotate_left(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

std::vector<std::uint8_t> padded(std::span<const std::uint8_t> message) {
  std::vector<std::uint8_t> out(message.begin(), message.end());
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  out.push_back(0x80);
  while (out.size() % 64 != 56) out.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
  return out;
}

Finished finish(std::span<const std::uint8_t> message) {
  const std::vector<std::uint8_t> whole = padded(message);
  Finished result;
  result.digest = initial_digest;
  Block block{};
  for (std::size_t offset = 0; offset < whole.size(); offset += 64) {
    for (std::size_t i = 0; i < 64; ++i) block[i] = whole[offset + i];
    compress(result.digest, block);
    ++result.blocks;
  }
  result.last_block = block;
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  result.bit_count_lo = static_cast<std::uint32_t>(bits);
  result.bit_count_hi = static_cast<std::uint32_t>(bits >> 32);
  return result;
}

std::string digest_text(const Digest& digest) {
  std::string text;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (i) text += ' ';
    text += suite_text::hex_digits(digest[i], 8);
  }
  return text;
}

}  // namespace harness::sha
