/* Conversions between double, float and the integer types, over values at
   the edges: halves, the int and unsigned limits, negative zero, values
   that round when made single, infinities and NaNs (saturated by the
   hardware conversion). */

#define COUNT 24

volatile double inputs[COUNT] = {
    0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 2147483647.0, 2147483647.5, -2147483648.0, -2147483648.75,
    4294967295.0, 1e10, -1e10, 3.4028235677973366e38, 3.4028235e38 * 1.0000001, 1.401298464324817e-45,
    7.006492321624085e-46, 1.1754942e-38, 123456789.123456789, -0.1, 1e300, -1e-300};
volatile int integers[COUNT] = {0, 1, -1, 2147483647, -2147483647 - 1, 16777217, -16777217, 33554435,
                                1 << 30, 123456789, -98765, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

int to_int[COUNT];
unsigned to_unsigned[COUNT];
long long to_long_long[COUNT];
float to_float[COUNT];
double float_back[COUNT];
double from_int[COUNT];
double from_unsigned[COUNT];
double from_long_long[COUNT];
float int_to_float[COUNT];
int special_to_int[4];

int main(void) {
  for (int i = 0; i < COUNT; ++i) {
    const double d = inputs[i];
    to_int[i] = (d > -2147483649.0 && d < 2147483648.0) ? (int)d : 0;
    to_unsigned[i] = (d > -1.0 && d < 4294967296.0) ? (unsigned)d : 0u;
    to_long_long[i] = (d > -9.2e18 && d < 9.2e18) ? (long long)d : 0;
    to_float[i] = (float)d;
    float_back[i] = (double)to_float[i];
    from_int[i] = (double)integers[i];
    from_unsigned[i] = (double)(unsigned)integers[i];
    from_long_long[i] = (double)((long long)integers[i] * 1000003LL);
    int_to_float[i] = (float)integers[i];
  }
  /* The hardware conversion saturates: fctiwz directly, where C leaves
     these undefined. */
  const double specials[4] = {1.0 / inputs[0], -1.0 / inputs[0], inputs[0] / inputs[0], 1e20};
  for (int i = 0; i < 4; ++i) {
    double t;
    __asm__("fctiwz %0,%1" : "=d"(t) : "d"(specials[i]));
    union { double d; unsigned long long u; } bits = {t};
    special_to_int[i] = (int)bits.u;
  }
  return 0;
}
