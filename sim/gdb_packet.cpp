/*
 * Turns a byte stream into packets and builds packets in return. The parser is a state machine
 * that takes one byte per call and keeps the payload, running checksum and overflow flag between
 * calls, so a packet may arrive in pieces of any size. A finished payload stays readable until the
 * next '$' clears it. The free functions keep no state and share the digit decoder and digit table
 * with the rest.
 */
#include "gdb_packet.hpp"

namespace ppcsim::gdb {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

PacketParser::Event PacketParser::feed(char byte) {
  const auto b = static_cast<std::uint8_t>(byte);
  switch (state_) {
    case State::Idle:
      if (byte == '$') {
        payload_.clear();
        sum_ = 0;
        overflow_ = false;
        state_ = State::Body;
      } else if (byte == '+') {
        return Event::Ack;
      } else if (byte == '-') {
        return Event::Nack;
      } else if (b == 0x03) {
        return Event::Interrupt;
      }
      return Event::None;  // noise between packets is ignored
    case State::Body:
    case State::Escape:
      // After '}' a '#' is data, so only Body may end the payload here.
      if (state_ == State::Body && byte == '#') {
        state_ = State::Sum1;
        return Event::None;
      }
      // The checksum covers the bytes as sent: the '}' and the still-escaped byte both count,
      // before the XOR below.
      sum_ = static_cast<std::uint8_t>(sum_ + b);
      if (state_ == State::Body && byte == '}') {
        state_ = State::Escape;
        return Event::None;
      }
      if (payload_.size() < kMaxPayload)
        payload_.push_back(state_ == State::Escape ? static_cast<char>(b ^ 0x20) : byte);
      else
        overflow_ = true;
      state_ = State::Body;
      return Event::None;
    case State::Sum1:
      given_ = hex_digit(byte);
      state_ = given_ < 0 ? State::Idle : State::Sum2;
      return given_ < 0 ? Event::BadChecksum : Event::None;
    case State::Sum2: {
      // Set before the checks, so that a good, bad or overlong packet leaves the parser ready for
      // the next one.
      state_ = State::Idle;
      const int low = hex_digit(byte);
      // An overlong payload is reported as such even if its checksum is wrong.
      if (overflow_) {
        payload_.clear();
        return Event::TooLong;
      }
      if (low < 0 || ((given_ << 4) | low) != sum_) return Event::BadChecksum;
      return Event::Packet;
    }
  }
  return Event::None;
}

// Sums the bytes as they go out: "OK" gives 0x4f + 0x4b = 0x9a, hence "$OK#9a".
std::string frame(std::string_view payload) {
  std::string out = "$";
  std::uint8_t sum = 0;
  for (const char c : payload) {
    // '*' would start run-length encoding in a reply, so it is escaped too: 0x2a goes out as '}'
    // and 0x0a.
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      out.push_back('}');
      sum = static_cast<std::uint8_t>(sum + '}');
      const char e = static_cast<char>(c ^ 0x20);
      out.push_back(e);
      sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(e));
    } else {
      out.push_back(c);
      sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
  }
  out.push_back('#');
  out.push_back(kDigits[sum >> 4]);
  out.push_back(kDigits[sum & 15]);
  return out;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (std::size_t k = 0; k < n; ++k) {
    s.push_back(kDigits[bytes[k] >> 4]);
    s.push_back(kDigits[bytes[k] & 15]);
  }
  return s;
}

std::string to_hex_be(std::uint64_t value, unsigned bytes) {
  std::string s;
  for (int k = static_cast<int>(bytes) - 1; k >= 0; --k) {
    const auto b = static_cast<std::uint8_t>(value >> (8 * k));
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::optional<std::uint64_t> parse_hex(std::string_view text) {
  // Sixteen digits fill 64 bits exactly, so the shift below loses nothing.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<unsigned>(d);
  }
  return v;
}

bool hex_to_bytes(std::string_view text, std::string& out) {
  if (text.size() % 2) return false;
  out.clear();
  for (std::size_t k = 0; k < text.size(); k += 2) {
    const int hi = hex_digit(text[k]), lo = hex_digit(text[k + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return true;
}

}  // namespace ppcsim::gdb
