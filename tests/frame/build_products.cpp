/*
 * Builds the program list from the .objects files under the build directory: each file's name
 * gives the program, its non-empty lines the object files, and a lookup by name the executable.
 */
#include "build_products.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace build_products {

namespace fs = std::filesystem;

namespace {

// bin is searched before test-programs; an empty result means the executable is in neither.
std::string executable_for(const std::string& name) {
  for (const char* dir : {"bin", "test-programs"}) {
    fs::path candidate = fs::path(SUITE_BUILD_DIR) / dir / name;
    if (fs::exists(candidate)) return candidate.string();
  }
  return {};
}

void collect(const fs::path& dir, const std::string& target, std::vector<Program>& out) {
  if (!fs::is_directory(dir)) return;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".objects") continue;
    Program p;
    p.name = entry.path().stem().string();
    p.target = target;
    p.path = executable_for(p.name);
    std::ifstream list(entry.path());
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) p.objects.push_back(line);
    out.push_back(p);
  }
}

}  // namespace

std::vector<Program> all_programs() {
  std::vector<Program> programs;
  collect(fs::path(SUITE_BUILD_DIR) / "programs", "x86-64", programs);
  collect(fs::path(SUITE_BUILD_DIR) / "ppc" / "programs", "ppc", programs);
  // Directory iteration has no set order, so sorting by name gives callers a steady one.
  std::sort(programs.begin(), programs.end(), [](const Program& a, const Program& b) { return a.name < b.name; });
  return programs;
}

}  // namespace build_products
