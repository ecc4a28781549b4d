// Assembling and linking a generated program with the cross binutils.
#pragma once

#include <string>

namespace sim_diff {

struct Toolchain {
  std::string assembler = "powerpc-linux-gnu-as";
  std::string linker = "powerpc-linux-gnu-ld";
};

// Writes `source` to dir/name.s and builds dir/name (static, not PIE, symbol
// table kept, code low enough for absolute branches). Returns the path of the
// executable; throws std::runtime_error with the tool's message on failure.
std::string build_program(const Toolchain& tools, const std::string& source, const std::string& dir,
                          const std::string& name);

}  // namespace sim_diff
