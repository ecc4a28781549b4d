#include "element_type.hpp"

std::optional<ElementType> parse_element_type(std::string_view name) {
  if (name == "u8") return ElementType::u8;
  if (name == "i16") return ElementType::i16;
  return std::nullopt;
}

std::string_view element_type_name(ElementType type) { return type == ElementType::u8 ? "u8" : "i16"; }

// short and unsigned char have these widths on every target the suite builds.
std::string_view element_c_type(ElementType type) { return type == ElementType::u8 ? "unsigned char" : "short"; }

unsigned element_bytes(ElementType type) { return type == ElementType::u8 ? 1 : 2; }
