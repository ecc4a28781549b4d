#include "registry.h"

namespace harness {

// Each kernel file defines `const KernelEntry& <name>_kernel()`; listing a
// kernel here is one SUITE_KERNEL line.
#define SUITE_KERNEL(name)              \
  {                                     \
    const KernelEntry& name##_kernel(); \
    list.push_back(&name##_kernel());   \
  }

const std::vector<const KernelEntry*>& kernel_registry() {
  static const std::vector<const KernelEntry*> kernels = [] {
    std::vector<const KernelEntry*> list;
    SUITE_KERNEL(crc32)
    SUITE_KERNEL(adpcm)
    SUITE_KERNEL(sha)
    SUITE_KERNEL(sieve)
    return list;
  }();
  return kernels;
}

const KernelEntry* find_kernel(const std::string& name) {
  for (const KernelEntry* kernel : kernel_registry())
    if (kernel->name == name) return kernel;
  return nullptr;
}

}  // namespace harness
