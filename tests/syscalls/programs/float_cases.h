/* Floating-point cases shared by a soft-float guest program and the host
   test that checks it: each case is a name and a double-valued expression
   of volatile inputs (so the compiler cannot fold it away), computed by
   libgcc's soft-float routines and newlib's libm on the guest and by the
   host's hardware and C library in the test. EXACT cases must agree bit for
   bit (IEEE arithmetic, conversions, comparisons and the correctly rounded
   libm functions); CLOSE cases within a few units in the last place. */
#ifndef FLOAT_CASES_H
#define FLOAT_CASES_H

#include <math.h>

static volatile double fc_tenth = 0.1, fc_fifth = 0.2, fc_three = 3.0, fc_neg = -7.75, fc_big = 1e300,
                       fc_tiny = 4.9406564584124654e-324, fc_two = 2.0, fc_half_up = 2.5, fc_zero = 0.0;
static volatile float fc_f1 = 1.1f, fc_f2 = 3.3f, fc_fbig = 3.0e38f;
static volatile int fc_int = -123456789;
static volatile unsigned fc_uint = 4000000000u;
static volatile long long fc_ll = -9007199254740993ll;

#define FLOAT_CASES(EXACT, CLOSE)                                \
  EXACT(add, fc_tenth + fc_fifth)                                \
  EXACT(sub, fc_tenth - fc_fifth)                                \
  EXACT(mul, fc_tenth * fc_three)                                \
  EXACT(div, fc_fifth / fc_three)                                \
  EXACT(neg, -fc_neg)                                            \
  EXACT(overflow, fc_big * fc_big)                               \
  EXACT(subnormal, fc_tiny * fc_three)                           \
  EXACT(underflow, fc_tiny / fc_three)                           \
  EXACT(divide_by_zero, fc_three / fc_zero)                      \
  EXACT(to_int, (double)(int)fc_neg)                             \
  EXACT(to_unsigned, (double)(unsigned)(fc_three * 1.3e9))     \
  EXACT(from_int, (double)fc_int)                                \
  EXACT(from_unsigned, (double)fc_uint)                          \
  EXACT(from_long_long, (double)fc_ll)                           \
  EXACT(to_long_long, (double)(long long)(fc_big / 1e285))       \
  EXACT(float_mul, (double)(fc_f1 * fc_f2))                      \
  EXACT(float_div, (double)(fc_f2 / fc_f1))                      \
  EXACT(float_overflow, (double)(fc_fbig * fc_f2))               \
  EXACT(narrow, (double)(float)fc_tenth)                         \
  EXACT(less, (double)(fc_tenth < fc_fifth))                     \
  EXACT(greater_equal, (double)(fc_tenth >= fc_fifth))           \
  EXACT(equal, (double)(fc_tenth + fc_fifth == 0.3))             \
  EXACT(float_less, (double)(fc_f2 < fc_f1))                     \
  EXACT(sqrt, sqrt(fc_two))                                      \
  EXACT(floor, floor(fc_neg))                                    \
  EXACT(ceil, ceil(fc_neg))                                      \
  EXACT(round, round(fc_half_up))                                \
  EXACT(trunc, trunc(fc_neg))                                    \
  EXACT(fmod, fmod(fc_neg, fc_three))                            \
  EXACT(ldexp, ldexp(fc_three, -1074 + 2))                       \
  EXACT(fabs, fabs(fc_neg))                                      \
  EXACT(sqrtf, (double)sqrtf(fc_f2))                             \
  CLOSE(sin, sin(fc_three))                                      \
  CLOSE(cos, cos(fc_tenth))                                      \
  CLOSE(exp, exp(fc_neg))                                        \
  CLOSE(log, log(fc_three))                                      \
  CLOSE(pow, pow(fc_three, fc_half_up))                          \
  CLOSE(atan2, atan2(fc_neg, fc_three))                          \
  CLOSE(tanh, tanh(fc_tenth))

#endif
