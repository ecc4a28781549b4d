/*
 * Maps each target to its name and byte order, and looks up a kernel's globals by name.
 */
#include "kernel_entry.h"

namespace harness {

std::string target_name(Target target) { return target == Target::x86_64 ? "x86-64" : "ppc"; }

ByteOrder byte_order(Target target) { return target == Target::x86_64 ? ByteOrder::little : ByteOrder::big; }

// The pointer refers into globals, so changing that vector can invalidate it.
const GlobalLayout* KernelEntry::layout(const std::string& global) const {
  for (const auto& entry : globals)
    if (entry.name == global) return &entry;
  return nullptr;
}

std::vector<std::string> KernelEntry::global_names() const {
  std::vector<std::string> names;
  for (const auto& entry : globals) names.push_back(entry.name);
  return names;
}

}  // namespace harness
