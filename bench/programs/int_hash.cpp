// An integer hash loop (multiply, shifts, xors) over 100 million steps:
// pure register arithmetic.
#include "bench_result.h"

BENCH_RESULT_DEFINITION

extern "C" uint32_t hash_steps(uint32_t h, uint32_t steps) {
  for (uint32_t i = 0; i < steps; ++i) {
    h ^= i;
    h *= 0x9e3779b1u;
    h ^= h >> 15;
    h += h << 3;
    h ^= h >> 7;
  }
  return h;
}

int main() { return bench_finish(hash_steps(1u, 100000000u)); }
