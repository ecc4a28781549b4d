// A host program with globals of known values, for the native reader's
// tests. PROBE_END chooses how it ends: 0 returns 0, 1 returns 3, 2 faults
// on a null write, 3 kills itself with SIGTERM, 4 kills itself with SIGKILL,
// 5 runs forever.
#include <unistd.h>
#include <csignal>
#include <cstdint>

extern "C" {
std::uint32_t probe_u32 = 0;  // set at run time, so only a read at exit sees it
std::int32_t probe_i32 = -123456;
std::int16_t probe_i16[4] = {1, -2, 300, -32768};
struct ProbeRecord {
  std::int16_t value;
  std::int8_t index;
} probe_record = {-7, 5};
std::uint8_t probe_bytes[3000000];  // zero-filled; its last byte is set at run time
}

int main() {
  probe_u32 = 0xdeadbeef;
  probe_bytes[sizeof probe_bytes - 1] = 0x5a;
#if PROBE_END == 1
  return 3;
#elif PROBE_END == 2
  *static_cast<volatile int*>(nullptr) = 1;
#elif PROBE_END == 3
  kill(getpid(), SIGTERM);
#elif PROBE_END == 4
  kill(getpid(), SIGKILL);
#elif PROBE_END == 5
  for (;;) pause();
#endif
  return 0;
}
