// Standard streams and the heap: printf, a line from stdin, stderr, and
// malloc until the heap is exhausted (it must return NULL, not fault).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  printf("int %d %u %x %s %c|%5d|%-5d|\n", -42, 42u, 0xbeefu, "str", 'c', 7, 7);
  fprintf(stderr, "to stderr\n");

  char* first = malloc(1000);
  memset(first, 0x5a, 1000);
  char* grown = realloc(first, 100000);
  int kept = grown && grown[999] == 0x5a;
  free(grown);
  printf("realloc kept %d\n", kept);

  enum { kBlock = 65536 };
  unsigned blocks = 0;
  char* p;
  errno = 0;
  while (blocks < 100000 && (p = malloc(kBlock)) != NULL) {
    p[0] = 1;
    p[kBlock - 1] = 2;
    ++blocks;
  }
  printf("blocks %u errno %d\n", blocks, errno);

  char line[100];
  if (fgets(line, sizeof line, stdin))
    printf("stdin %s", line);
  else
    printf("stdin none\n");
  return 3;
}
