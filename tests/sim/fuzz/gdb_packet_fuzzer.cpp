// libFuzzer target for the GDB remote protocol's framing: any byte stream
// into PacketParser. Every packet it reports must be within the size limit,
// and framing that payload again and parsing it must give it back exactly;
// the hex helpers must round-trip what they accept.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gdb_packet.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_payload(const std::string& payload) {
  using namespace ppcsim::gdb;
  check(payload.size() <= PacketParser::kMaxPayload);
  PacketParser again;
  PacketParser::Event last = PacketParser::Event::None;
  for (const char c : frame(payload)) last = again.feed(c);
  check(last == PacketParser::Event::Packet && again.payload() == payload);
  std::string bytes;
  if (hex_to_bytes(payload, bytes)) {
    check(bytes.size() * 2 == payload.size());
    std::string lower;
    for (const char c : payload) lower += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    check(to_hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) == lower);
  }
  if (const auto n = parse_hex(payload)) {
    check(payload.size() >= 1 && payload.size() <= 16);
    check(parse_hex(to_hex_be(*n, 8)) == n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ppcsim::gdb::PacketParser parser;
  for (std::size_t k = 0; k < size; ++k)
    if (parser.feed(static_cast<char>(data[k])) == ppcsim::gdb::PacketParser::Event::Packet)
      check_payload(parser.payload());
  return 0;
}
