// The suite's CRC-32 kernel over 16 MiB of pseudo-random bytes made at run
// time (an xorshift generator), so the program file stays small.
#include "../../examples/crc32/ir_c/crc_32_IR.h"
#include "bench_result.h"

BENCH_RESULT_DEFINITION

static const uint32_t kBytes = 16u << 20;
static unsigned char data[kBytes];

extern "C" {
uint32_t ARR_SIZE = kBytes;
}

int main() {
  uint32_t x = 2463534242u;
  for (uint32_t i = 0; i < kBytes; i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<unsigned char>(x);
    data[i + 1] = static_cast<unsigned char>(x >> 8);
    data[i + 2] = static_cast<unsigned char>(x >> 16);
    data[i + 3] = static_cast<unsigned char>(x >> 24);
  }
  uint32_t crc = 0;
  int32_t count = 0;
  if (crc32file(data, &crc, &count) != 0) return 255;
  return bench_finish(crc ^ static_cast<uint32_t>(count));
}
