// Bubble sort of 24000 pseudo-random integers: loads, stores and a
// data-dependent branch in the inner loop.
#include "bench_result.h"

BENCH_RESULT_DEFINITION

static const int kCount = 24000;
static int32_t values[kCount];

extern "C" void bubble_sort(int32_t* v, int n) {
  for (int end = n - 1; end > 0; --end)
    for (int i = 0; i < end; ++i)
      if (v[i] > v[i + 1]) {
        const int32_t t = v[i];
        v[i] = v[i + 1];
        v[i + 1] = t;
      }
}

int main() {
  uint32_t x = 12345u;
  for (int i = 0; i < kCount; ++i) {
    x = x * 1103515245u + 12345u;
    values[i] = static_cast<int32_t>(x >> 1);
  }
  bubble_sort(values, kCount);
  uint32_t sum = 0;
  for (int i = 0; i < kCount; ++i) sum = sum * 33u + static_cast<uint32_t>(values[i]);
  for (int i = 1; i < kCount; ++i)
    if (values[i - 1] > values[i]) return 254;
  return bench_finish(sum);
}
