// Every kernel the runner knows, in the order of the results table.
#pragma once

#include <string>
#include <vector>

#include "../kernel_entry.h"

namespace harness {

const std::vector<const KernelEntry*>& kernel_registry();
const KernelEntry* find_kernel(const std::string& name);

}  // namespace harness
