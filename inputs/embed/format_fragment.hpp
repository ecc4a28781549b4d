#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "element_type.hpp"

// The C++ source fragment that defines in_Data (the values, in decimal, so
// each target stores them in its own byte order) and ARR_SIZE, both with C
// linkage and both in initialised data. Included at file scope by a driver.
std::string format_fragment(std::string_view input_name, ElementType type, const std::vector<std::int32_t>& values,
                            std::uint32_t arr_size);
