#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "element_type.hpp"

// Reads the file at `path` as elements of `type` and returns the first
// `count` of them as numbers. Throws EmbedError when the file cannot be read,
// its size is not a whole number of elements, or it holds fewer than `count`.
std::vector<std::int32_t> read_elements(const std::string& path, ElementType type, std::uint32_t count);
