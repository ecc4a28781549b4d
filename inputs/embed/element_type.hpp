#pragma once

#include <optional>
#include <string_view>

// How the input file's bytes are split into array elements.
enum class ElementType {
  u8,   // one unsigned byte per element
  i16,  // signed 16-bit, low byte first in the file
};

std::optional<ElementType> parse_element_type(std::string_view name);
std::string_view element_type_name(ElementType type);
// The C++ type the generated array is declared with.
std::string_view element_c_type(ElementType type);
unsigned element_bytes(ElementType type);
