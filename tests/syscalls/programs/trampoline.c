// GCC's nested functions: taking the address of one that uses its parent's
// locals builds a trampoline on the stack, so the executable asks for an
// executable stack (PT_GNU_STACK with PF_X). Each call of `twice` writes a
// new trampoline over the last one, at the same stack address, after the
// old one has run: code written after it was translated.
#include <stdio.h>

static int __attribute__((noinline)) apply(int (*f)(int), int x) { return f(x); }

static int __attribute__((noinline)) twice(int k) {
  int add_k(int v) { return v + k; }
  return apply(add_k, apply(add_k, 0));
}

int main(void) {
  int sum = 0;
  for (int k = 1; k <= 100; ++k) sum += twice(k);
  printf("trampolines %d\n", sum);
  return sum == 10100 ? 0 : 1;
}
