/*
 * Turns raw bytes of a global into signed 64-bit numbers and compares or prints the results. A
 * table of scalar types supplies the width and signedness that decoding, layout building and name
 * lookup share. Decoding checks the byte count and each field's extent before it assembles values
 * in the given byte order, so later comparisons work on plain numbers whatever the source's
 * endianness.
 */
#include "catalogue.h"

#include <array>
#include <cstdio>

#include "hex_text.hpp"

namespace harness {

namespace {

struct ScalarInfo {
  ScalarType type;
  const char* name;
  std::size_t size;
  bool is_signed;
};

constexpr std::array<ScalarInfo, 6> scalar_table{{
    {ScalarType::u8, "u8", 1, false},
    {ScalarType::i8, "i8", 1, true},
    {ScalarType::u16, "u16", 2, false},
    {ScalarType::i16, "i16", 2, true},
    {ScalarType::u32, "u32", 4, false},
    {ScalarType::i32, "i32", 4, true},
}};

// The reference points into the constexpr table, so callers may keep it.
const ScalarInfo& info(ScalarType type) {
  for (const auto& entry : scalar_table)
    if (entry.type == type) return entry;
  return scalar_table[0];  // unreachable: every enumerator is in the table
}

// Shifts bytes in from the most significant down, which is the last byte first for little endian.
// For i16 the little-endian bytes FE FF give raw 0xFFFE; its sign bit 0x8000 is set, so 65534 -
// 65536 yields -2.
std::int64_t read_scalar(const std::uint8_t* p, const ScalarInfo& scalar, ByteOrder order) {
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < scalar.size; ++i) {
    std::size_t index = order == ByteOrder::little ? scalar.size - 1 - i : i;
    raw = (raw << 8) | p[index];
  }
  if (scalar.is_signed) {
    std::uint64_t sign_bit = std::uint64_t{1} << (scalar.size * 8 - 1);
    if (raw & sign_bit) return static_cast<std::int64_t>(raw) - static_cast<std::int64_t>(sign_bit << 1);
  }
  return static_cast<std::int64_t>(raw);
}

}  // namespace

std::size_t scalar_size(ScalarType type) { return info(type).size; }
std::string scalar_name(ScalarType type) { return info(type).name; }

std::optional<ScalarType> parse_scalar_type(const std::string& name) {
  for (const auto& entry : scalar_table)
    if (name == entry.name) return entry.type;
  return std::nullopt;
}

// The single field takes the global's own name, which first_difference relies on to avoid printing
// the name twice. An i16 with count 4 gets a size of 8.
GlobalLayout scalar_global(const std::string& name, ScalarType type, std::size_t count) {
  return GlobalLayout{name, {Field{name, type, count, 0}}, scalar_size(type) * count};
}

const DecodedField* DecodedGlobal::field(const std::string& field_name) const {
  for (const auto& f : fields)
    if (f.name == field_name) return &f;
  return nullptr;
}

// An empty global yields 0, which callers cannot tell from a stored zero.
std::int64_t DecodedGlobal::scalar() const {
  return fields.empty() || fields[0].values.empty() ? 0 : fields[0].values[0];
}

DecodeResult decode(const GlobalLayout& layout, std::span<const std::uint8_t> bytes, ByteOrder order) {
  if (bytes.size() != layout.size)
    return {std::nullopt,
            layout.name + " is " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(layout.size)};
  DecodedGlobal global{layout.name, {}};
  for (const auto& field : layout.fields) {
    const ScalarInfo& scalar = info(field.type);
    // A u16 field with count 3 at offset 2 ends at byte 8, so it needs a layout of at least 8
    // bytes.
    if (field.offset + field.count * scalar.size > layout.size)
      return {std::nullopt, layout.name + "." + field.name + " lies outside the global"};
    DecodedField decoded{field.name, field.type, {}};
    decoded.values.reserve(field.count);
    for (std::size_t i = 0; i < field.count; ++i)
      decoded.values.push_back(read_scalar(bytes.data() + field.offset + i * scalar.size, scalar, order));
    global.fields.push_back(std::move(decoded));
  }
  return {std::move(global), {}};
}

std::optional<std::string> first_difference(const DecodedGlobal& a, const DecodedGlobal& b) {
  if (a.fields.size() != b.fields.size()) return a.name + ": different layouts";
  for (std::size_t f = 0; f < a.fields.size(); ++f) {
    const DecodedField& fa = a.fields[f];
    const DecodedField& fb = b.fields[f];
    std::string where = fa.name == a.name ? a.name : a.name + "." + fa.name;
    // Checked before the values are compared, so the index below is valid for both vectors.
    if (fa.name != fb.name || fa.type != fb.type || fa.values.size() != fb.values.size())
      return where + ": different layouts";
    for (std::size_t i = 0; i < fa.values.size(); ++i) {
      if (fa.values[i] == fb.values[i]) continue;
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "[" + std::string.
      std::string text = where;
      // Single values get no index: "ARR_SIZE: ..." rather than "ARR_SIZE[0]: ...".
      if (fa.values.size() > 1) text.append("[").append(std::to_string(i)).append("]");
      text.append(": ").append(format_value(fa.type, fa.values[i]));
      text.append(" vs ").append(format_value(fb.type, fb.values[i]));
      return text;
    }
  }
  return std::nullopt;
}

std::string format_value(ScalarType type, std::int64_t value) {
  if (type != ScalarType::u32) return std::to_string(value);
  return suite_text::hex32(static_cast<std::uint32_t>(value));
}

}  // namespace harness
