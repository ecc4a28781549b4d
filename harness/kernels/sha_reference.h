// SHA-0, the digest of the 1993 Secure Hash Standard, computed the way the
// standard's alternative method describes it: the message is padded as a
// whole first, and each block is compressed with a sixteen-word circular
// schedule instead of an 80-word array. It shares no code with the kernel.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace harness::sha {

using Digest = std::array<std::uint32_t, 5>;
using Block = std::array<std::uint8_t, 64>;

inline constexpr Digest initial_digest = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// Compresses one 64-byte block into `state`.
void compress(Digest& state, const Block& block);

// The message, a 1 bit (0x80), zeros up to 56 mod 64 bytes, and the message
// length in bits as a 64-bit big-endian number.
std::vector<std::uint8_t> padded(std::span<const std::uint8_t> message);

// What a context holds once the message is finished.
struct Finished {
  Digest digest{};
  std::uint32_t bit_count_lo = 0;
  std::uint32_t bit_count_hi = 0;
  Block last_block{};      // the last 64 bytes of the padded message
  std::size_t blocks = 0;  // blocks compressed, padding included
};

Finished finish(std::span<const std::uint8_t> message);

inline Digest digest(std::span<const std::uint8_t> message) { return finish(message).digest; }

// Five words as eight lower-case hexadecimal digits each, single spaces
// between, no line feed.
std::string digest_text(const Digest& digest);

}  // namespace harness::sha
