/*
 * Prints one line through printf, with 42 as its number.
 */
#include <stdio.h>

int main(void) {
  printf("hello from PowerPC, %d\n", 6 * 7);
  return 0;
}
