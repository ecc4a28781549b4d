// A word-by-word memory copy of 1 MiB, 1000 times back and forth: a load and
// a store per step.
#include "bench_result.h"

BENCH_RESULT_DEFINITION

static const uint32_t kWords = (1u << 20) / 4;
static uint32_t a[kWords], b[kWords];

extern "C" void copy_words(uint32_t* to, const uint32_t* from, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
}

int main() {
  for (uint32_t i = 0; i < kWords; ++i) a[i] = i * 2654435761u;
  for (int pass = 0; pass < 500; ++pass) {
    copy_words(b, a, kWords);
    b[pass] ^= 1u;
    copy_words(a, b, kWords);
  }
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kWords; ++i) sum = sum * 31u + a[i];
  return bench_finish(sum);
}
