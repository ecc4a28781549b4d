// The sieve program: lists the primes below 500000 in results, then clears
// the first word of m (which starts as 1, 1).
#pragma once

#include "../kernel_entry.h"

namespace harness {

const KernelEntry& sieve_kernel();

}  // namespace harness
