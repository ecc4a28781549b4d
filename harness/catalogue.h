// The catalogue of result globals: what each global looks like in memory
// (named fields of fixed-width scalars), and how raw bytes read from a run
// turn into numbers in the target's byte order, so that two runs can be
// compared value by value whatever their targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace harness {

enum class ScalarType { u8, i8, u16, i16, u32, i32 };
enum class ByteOrder { little, big };

std::size_t scalar_size(ScalarType type);
std::string scalar_name(ScalarType type);
std::optional<ScalarType> parse_scalar_type(const std::string& name);

// One field of a global: `count` consecutive scalars starting at `offset`.
struct Field {
  std::string name;
  ScalarType type;
  std::size_t count = 1;
  std::size_t offset = 0;
};

// A global's layout. A plain scalar is a global with one field whose name is
// the global's own.
struct GlobalLayout {
  std::string name;
  std::vector<Field> fields;
  std::size_t size = 0;  // total bytes, padding included
};

GlobalLayout scalar_global(const std::string& name, ScalarType type, std::size_t count = 1);

struct DecodedField {
  std::string name;
  ScalarType type;
  std::vector<std::int64_t> values;
};

struct DecodedGlobal {
  std::string name;
  std::vector<DecodedField> fields;

  // The field of that name, or nullptr.
  const DecodedField* field(const std::string& field_name) const;
  // First value of the first field: the value of a scalar global.
  std::int64_t scalar() const;
};

struct DecodeResult {
  std::optional<DecodedGlobal> global;
  std::string error;  // set when `global` is empty
};

// Turns `bytes` into numbers per field; the byte count must equal the layout's size.
DecodeResult decode(const GlobalLayout& layout, std::span<const std::uint8_t> bytes, ByteOrder order);

// Compares two decoded globals of the same layout value by value. Returns
// nothing when they are equal, else a description of the first difference,
// e.g. "sha_info.digest[2]: 0x1 vs 0x2".
std::optional<std::string> first_difference(const DecodedGlobal& a, const DecodedGlobal& b);

// A value in the form a person reads it: hex for unsigned 32-bit, decimal otherwise.
std::string format_value(ScalarType type, std::int64_t value);

}  // namespace harness
