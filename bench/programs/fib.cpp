// Recursive fib(38): calls, returns and the stack.
#include "bench_result.h"

BENCH_RESULT_DEFINITION

extern "C" uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main() {
  // fib(38) = 39088169
  return bench_finish(fib(38));
}
