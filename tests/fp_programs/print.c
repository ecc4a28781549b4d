/* Printing doubles and floats through newlib's sprintf into a buffer (no
   system call): %.17g, %e, %f, %a and %g of values at the edges. */
#include <stddef.h>
#include <stdio.h>

/* newlib's number conversion allocates; its heap grows from this array
   instead of through libgloss's sbrk, which is no Linux system call, so the
   program also runs on QEMU user mode. */
static char heap[64 * 1024] __attribute__((aligned(16)));
static size_t heap_used;
void* sbrk(ptrdiff_t increment) {
  if (increment < 0 || (size_t)increment > sizeof heap - heap_used) return (void*)-1;
  void* at = heap + heap_used;
  heap_used += (size_t)increment;
  return at;
}

volatile double values[] = {0.1, -2.5, 1.0 / 3.0, 6.02214076e23, 1e-310, -0.0, 1e300, 123456.789};
volatile float single = 3.14159265f;

char printed[1024];
int printed_length;

int main(void) {
  int at = 0;
  for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i)
    at += snprintf(printed + at, sizeof printed - at, "%.17g %e %f %a|", values[i], values[i], values[i], values[i]);
  at += snprintf(printed + at, sizeof printed - at, "%g %.9g", (double)single, (double)single * 2);
  printed_length = at;
  return 0;
}
