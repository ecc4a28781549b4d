#include "globals.hpp"

#include "numbers.hpp"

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

// A global's value as the program file holds it (before any --set).
std::uint64_t file_value(const ElfImage& image, const Symbol& s) {
  if (s.size > 8) return 0;
  for (const Segment& seg : image.segments) {
    if (s.address < seg.vaddr || std::uint64_t{s.address} + s.size > std::uint64_t{seg.vaddr} + seg.memsz) continue;
    std::uint64_t v = 0;
    for (std::uint32_t k = 0; k < s.size; ++k) {
      const std::uint32_t at = s.address - seg.vaddr + k;
      v = (v << 8) | (at < seg.filesz ? image.bytes()[seg.offset + at] : 0);
    }
    return v;
  }
  return 0;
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

unsigned in_data_element_size(const ElfImage& image) {
  const Symbol* data = image.symbol("in_Data");
  const Symbol* count = image.symbol("ARR_SIZE");
  if (!data || !count) return 1;
  const std::uint64_t built = file_value(image, *count);
  if (!built || data->size % built != 0) return 1;
  const std::uint64_t elem = data->size / built;
  return elem == 1 || elem == 2 || elem == 4 || elem == 8 ? static_cast<unsigned>(elem) : 1;
}

void apply_set(const std::string& spec, const ElfImage& image, Machine& m) {
  const auto eq = spec.find('=');
  if (eq == std::string::npos) throw UsageError("--set needs SYMBOL=VALUE: " + spec);
  const std::string name = spec.substr(0, eq), text = spec.substr(eq + 1);
  const Symbol& s = find_symbol(image, name);
  if (s.size != 1 && s.size != 2 && s.size != 4 && s.size != 8)
    throw UsageError("--set takes a symbol of 1, 2, 4 or 8 bytes, " + name + " has " + std::to_string(s.size));
  const auto parsed = parse_signed(text);
  if (!parsed) throw UsageError("not an integer: " + spec);
  const bool negative = parsed->negative;
  const std::uint64_t magnitude = parsed->magnitude;
  const unsigned bits = s.size * 8;
  const std::uint64_t umax = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  const std::uint64_t nmax = std::uint64_t{1} << (bits - 1);  // largest magnitude of a negative value
  if ((negative && magnitude > nmax) || (!negative && magnitude > umax))
    throw UsageError("value does not fit in " + std::to_string(s.size) + " bytes: " + spec);
  const std::uint64_t value = (negative ? (~magnitude + 1) : magnitude) & umax;

  if (name == "ARR_SIZE") {
    if (const Symbol* data = image.symbol("in_Data")) {
      const std::uint64_t count = data->size / in_data_element_size(image);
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
