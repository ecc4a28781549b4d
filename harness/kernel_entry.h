// What the runner knows about one kernel: its deliverables, the result
// globals to read (the catalogue entries), how to verify them against
// independent references, and which values to show. Each kernel describes
// itself in harness/kernels/<kernel>.cpp and is listed once in
// harness/kernels/registry.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue.h"
#include "run_outcome.h"

namespace harness {

enum class Target { x86_64, ppc };

// "x86-64" or "ppc", as in the deliverables' names.
std::string target_name(Target target);
ByteOrder byte_order(Target target);

struct Deliverable {
  std::string name;  // e.g. "crc32-ppc", the file name in the bin directory
  Target target;
};

// One named check of a run: passed or not, with a one-line detail.
struct Check {
  std::string name;
  bool passed = false;
  std::string detail;
};

using DecodedGlobals = std::map<std::string, DecodedGlobal>;

struct VerifyContext {
  const DecodedGlobals& globals;  // every global of the kernel's catalogue, decoded
  const RunOutcome& outcome;      // how the run ended (exit status)
  const std::filesystem::path& inputs_dir;
};

// A figure of a run: its value as a number (or, for a digest, a string) for
// JSON and CSV, and as people read it in the table, e.g. {"my_crc",
// 2283329863, "0x8818d947"}. A figure with a unit names it: "snr_db".
struct KeyResult {
  std::string name;
  nlohmann::json value;
  std::string text;
};

struct KernelEntry {
  std::string name;
  std::vector<Deliverable> deliverables;
  std::vector<GlobalLayout> globals;
  std::function<std::vector<Check>(const VerifyContext&)> verify;
  std::function<std::vector<KeyResult>(const VerifyContext&)> key_results;

  const GlobalLayout* layout(const std::string& global) const;
  std::vector<std::string> global_names() const;
};

}  // namespace harness
