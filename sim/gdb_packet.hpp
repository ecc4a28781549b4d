// The framing of the GDB remote serial protocol, apart from any transport
// so that it can be tested (and fuzzed) on bytes: "$payload#cc" packets
// with a modulo-256 checksum, '}' escapes, '+'/'-' acknowledgements and the
// interrupt byte 0x03.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ppcsim::gdb {

class PacketParser {
 public:
  // Longer payloads are consumed and reported as TooLong, never stored.
  static constexpr std::size_t kMaxPayload = 16384;

  enum class Event { None, Packet, Interrupt, Ack, Nack, BadChecksum, TooLong };

  // One byte in; Packet means payload() holds the unescaped payload.
  Event feed(char byte);
  const std::string& payload() const { return payload_; }

 private:
  enum class State { Idle, Body, Escape, Sum1, Sum2 };
  State state_ = State::Idle;
  std::string payload_;
  std::uint8_t sum_ = 0;
  int given_ = 0;
  bool overflow_ = false;
};

// "$payload#cc", escaping '$', '#', '}' and '*'.
std::string frame(std::string_view payload);

// Hex helpers for payloads: lower-case digits, big-endian numbers.
std::string to_hex(const std::uint8_t* bytes, std::size_t n);
std::string to_hex_be(std::uint64_t value, unsigned bytes);
// Whole string of hex digits (1 to 16) as a number; nullopt otherwise.
std::optional<std::uint64_t> parse_hex(std::string_view text);
// Pairs of hex digits into bytes; false on an odd length or a non-digit.
bool hex_to_bytes(std::string_view text, std::string& out);

}  // namespace ppcsim::gdb
