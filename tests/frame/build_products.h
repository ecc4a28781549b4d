// What the build produced: the programs and the object files they are made of.
#pragma once

#include <string>
#include <vector>

namespace build_products {

struct Program {
  std::string name;                  // e.g. "crc32-ppc"
  std::string path;                  // the executable
  std::string target;                // "x86-64" or "ppc"
  std::vector<std::string> objects;  // the program's own object files
};

// Every program the host build and the PowerPC sub-build declared, with its
// object list (build/programs/*.objects, build/ppc/programs/*.objects).
std::vector<Program> all_programs();

}  // namespace build_products
