// Floating-point arithmetic and libm on the guest (built soft-float, on
// libgcc's soft-fp routines, and hard-float): each case of float_cases.h as
// its name and the bits of its double value, then newlib's printf of a double.
#include <stdio.h>
#include <string.h>

#include "float_cases.h"

static void show(const char* name, double v) {
  unsigned long long bits;
  memcpy(&bits, &v, sizeof bits);
  printf("%s %016llx\n", name, bits);
}

int main(void) {
#define SHOW(name, expr) show(#name, (expr));
  FLOAT_CASES(SHOW, SHOW)
  printf("printf %.17g %.3e %g\n", fc_tenth + fc_fifth, (double)fc_ll, (double)fc_f1);
  return 0;
}
