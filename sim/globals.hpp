// --dump and --set: reading and writing the guest's globals by symbol.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine.hpp"

namespace ppcsim {

// A request that cannot be served; what() is one line naming it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DumpRequest {
  std::string symbol;
  std::string type;  // "", "u8", "i16", "u32" or "i32"
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};

struct DumpResult {
  DumpRequest request;
  std::vector<std::uint8_t> bytes;   // guest memory, in address order
  std::vector<std::int64_t> values;  // decoded big-endian when a type is given
};

// "SYMBOL" or "SYMBOL:TYPE", checked against the image; throws UsageError.
DumpRequest parse_dump(const std::string& spec, const ElfImage& image);
DumpResult read_dump(const Machine& m, const DumpRequest& request);

// The element size of in_Data: what its built-in count ARR_SIZE implies
// (the count, as the program file holds it, equals the number of
// elements); failing that, 1 (bytes).
unsigned in_data_element_size(const ElfImage& image);

// "SYMBOL=VALUE": checks the symbol, that the value fits its size and, for
// ARR_SIZE, that it stays within the element count of in_Data; then writes
// it big-endian into the loaded image. Throws UsageError.
void apply_set(const std::string& spec, const ElfImage& image, Machine& m);

}  // namespace ppcsim
