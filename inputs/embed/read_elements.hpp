#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "element_type.hpp"

// Reads the file at `path` as elements of `type` and returns the first
// `count` of them as numbers, reading no more of the file than that. Throws
// EmbedError when the file cannot be read or is no regular file (a FIFO, a
// device), its size is not a whole number of elements, or it holds fewer
// than `count`.
std::vector<std::int32_t> read_elements(const std::string& path, ElementType type, std::uint32_t count);
