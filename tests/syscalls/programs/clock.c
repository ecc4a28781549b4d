// gettimeofday, getrusage and times on the virtual clock (or the host's
// with --real-time).
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>

static volatile unsigned sink;

int main(void) {
  struct timeval a, b;
  gettimeofday(&a, NULL);
  for (unsigned k = 0; k < 200000; ++k) sink += k;
  gettimeofday(&b, NULL);
  struct rusage ru;
  int r = getrusage(RUSAGE_SELF, &ru);
  printf("first %lld %ld\n", (long long)a.tv_sec, (long)a.tv_usec);
  printf("second %lld %ld\n", (long long)b.tv_sec, (long)b.tv_usec);
  printf("rusage %d %lld %ld %lld %ld\n", r, (long long)ru.ru_utime.tv_sec, (long)ru.ru_utime.tv_usec,
         (long long)ru.ru_stime.tv_sec, (long)ru.ru_stime.tv_usec);
  return 0;
}
