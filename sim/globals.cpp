#include "globals.hpp"

#include <charconv>

namespace ppcsim {
namespace {

unsigned type_size(const std::string& t) {
  if (t == "u8") return 1;
  if (t == "i16") return 2;
  if (t == "u32" || t == "i32") return 4;
  return 0;
}

const Symbol& find_symbol(const ElfImage& image, const std::string& name) {
  const Symbol* s = image.symbol(name);
  if (!s) throw UsageError("unknown symbol: " + name);
  return *s;
}

// A decimal or 0x-prefixed hexadecimal integer, optionally negative, as
// sign and magnitude.
bool parse_integer(const std::string& text, bool& negative, std::uint64_t& magnitude) {
  std::string_view s = text;
  negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  return ec == std::errc() && end == s.data() + s.size();
}

std::uint64_t read_be(const Machine& m, std::uint32_t address, unsigned size) {
  std::uint8_t b[8];
  if (m.mem.read_bytes(address, size, b) != Access::Ok) return 0;
  std::uint64_t v = 0;
  for (unsigned k = 0; k < size; ++k) v = (v << 8) | b[k];
  return v;
}

}  // namespace

DumpRequest parse_dump(const std::string& spec, const ElfImage& image) {
  DumpRequest r;
  const auto colon = spec.rfind(':');
  r.symbol = spec.substr(0, colon);
  if (colon != std::string::npos) {
    r.type = spec.substr(colon + 1);
    if (!type_size(r.type)) throw UsageError("unknown dump type (u8, i16, u32, i32): " + spec);
  }
  const Symbol& s = find_symbol(image, r.symbol);
  r.address = s.address;
  r.size = s.size;
  if (!r.type.empty() && s.size % type_size(r.type) != 0)
    throw UsageError("symbol size " + std::to_string(s.size) + " is not a whole number of " + r.type + ": " + spec);
  return r;
}

DumpResult read_dump(const Machine& m, const DumpRequest& request) {
  DumpResult d{request, std::vector<std::uint8_t>(request.size), {}};
  if (m.mem.read_bytes(request.address, request.size, d.bytes.data()) != Access::Ok)
    throw UsageError("symbol is not in loaded memory: " + request.symbol);
  const unsigned n = type_size(request.type);
  for (std::size_t at = 0; n && at + n <= d.bytes.size(); at += n) {
    std::uint64_t v = 0;
    for (unsigned k = 0; k < n; ++k) v = (v << 8) | d.bytes[at + k];
    std::int64_t value = static_cast<std::int64_t>(v);
    if (request.type == "i16") value = static_cast<std::int16_t>(v);
    if (request.type == "i32") value = static_cast<std::int32_t>(v);
    d.values.push_back(value);
  }
  return d;
}

void apply_set(const std::string& spec, const ElfImage& image, Machine& m) {
  const auto eq = spec.find('=');
  if (eq == std::string::npos) throw UsageError("--set needs SYMBOL=VALUE: " + spec);
  const std::string name = spec.substr(0, eq), text = spec.substr(eq + 1);
  const Symbol& s = find_symbol(image, name);
  if (s.size != 1 && s.size != 2 && s.size != 4 && s.size != 8)
    throw UsageError("--set takes a symbol of 1, 2, 4 or 8 bytes, " + name + " has " + std::to_string(s.size));
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (!parse_integer(text, negative, magnitude)) throw UsageError("not an integer: " + spec);
  const unsigned bits = s.size * 8;
  const std::uint64_t umax = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  const std::uint64_t nmax = std::uint64_t{1} << (bits - 1);  // largest magnitude of a negative value
  if ((negative && magnitude > nmax) || (!negative && magnitude > umax))
    throw UsageError("value does not fit in " + std::to_string(s.size) + " bytes: " + spec);
  const std::uint64_t value = (negative ? (~magnitude + 1) : magnitude) & umax;

  if (name == "ARR_SIZE") {
    if (const Symbol* data = image.symbol("in_Data")) {
      // The element size is what the built-in count implies (the count
      // equals the number of elements); failing that, bytes.
      const std::uint64_t built = read_be(m, s.address, s.size);
      std::uint64_t count = data->size;
      if (built && data->size % built == 0) {
        const std::uint64_t elem = data->size / built;
        if (elem == 1 || elem == 2 || elem == 4 || elem == 8) count = built;
      }
      if (negative || value > count)
        throw UsageError("ARR_SIZE larger than the " + std::to_string(count) + " elements of in_Data: " + spec);
    }
  }
  std::uint8_t bytes[8];
  for (unsigned k = 0; k < s.size; ++k) bytes[k] = static_cast<std::uint8_t>(value >> (8 * (s.size - 1 - k)));
  if (m.mem.check(s.address, s.size, false) != Access::Ok) throw UsageError("symbol is not in loaded memory: " + name);
  std::copy(bytes, bytes + s.size, m.mem.host(s.address));
}

}  // namespace ppcsim
