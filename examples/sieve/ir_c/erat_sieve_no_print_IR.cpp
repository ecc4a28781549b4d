// The prime sieve program: strikes the multiples of every number still standing
// up to the square root of the limit out of a flag array on the stack, lists the
// numbers left standing in results, then clears the first word of m.
// Multiples are reached by repeated addition, so the kernel never divides.
#include <stdint.h>

// Blocks are mostly entered by falling through from the one above, so most
// labels are never named by a goto.
#pragma GCC diagnostic ignored "-Wunused-label"

// The range sieved (0 to SIEVE_LIMIT - 1) and the length of both arrays.
#define SIEVE_LIMIT 500000

extern "C" {

int32_t results[SIEVE_LIMIT];
// m[0] drops to 0 when the sieve is done; m[1] is never touched.
int32_t m[2] = {1, 1};

void sieve(void);

void sieve(void) {
  // 2000000 bytes on the stack; 1 means not yet struck out.
  int32_t is_prime[SIEVE_LIMIT];
  int32_t i;
  int32_t j;
  int32_t count;

sievebb_1:
  i = 0;
  goto sievebb_3;

sievebb_2:
  results[i] = 0;
  is_prime[i] = 1;
  i = i + 1;

sievebb_3:
  if (i < SIEVE_LIMIT) goto sievebb_2;

sievebb_4:
  i = 2;
  goto sievebb_10;

sievebb_5:
  if (is_prime[i] == 0) goto sievebb_9;

sievebb_6:
  j = i + i;
  goto sievebb_8;

sievebb_7:
  is_prime[j] = 0;
  j = j + i;

sievebb_8:
  if (j < SIEVE_LIMIT) goto sievebb_7;

sievebb_9:
  i = i + 1;

sievebb_10:
  if (i * i < SIEVE_LIMIT) goto sievebb_5;

sievebb_11:
  count = 0;
  i = 2;
  goto sievebb_15;

sievebb_12:
  if (is_prime[i] == 0) goto sievebb_14;

sievebb_13:
  results[count] = i;
  count = count + 1;

sievebb_14:
  i = i + 1;

sievebb_15:
  if (i < SIEVE_LIMIT) goto sievebb_12;

sievebb_16:
  m[0] = 0;
  return;
}
}

// C linkage: clang, unlike GCC, mangles a freestanding C++ main.
extern "C" int main() {
mainbb_1:
  sieve();
  return 0;
}
