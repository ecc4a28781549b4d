// Every long-running benchmark program leaves its checksum here and exits
// with its low byte, so a run on any engine can be told right from wrong.
#ifndef BENCH_RESULT_H
#define BENCH_RESULT_H

#include <stdint.h>

extern "C" {
extern uint32_t bench_result;
}

inline int bench_finish(uint32_t value) {
  bench_result = value;
  return static_cast<int>(value & 0xffu);
}

#define BENCH_RESULT_DEFINITION \
  extern "C" {                  \
  uint32_t bench_result;        \
  }

#endif
