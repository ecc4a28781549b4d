/* Matrix products with fused multiply-add: fma() and fmaf() (fmadd and
   fmadds), and the contracted a*b+c of -ffp-contract, in double and float. */
#include <math.h>

#define N 12

volatile double seed = 0.3;

double product[N * N];
double product_fma[N * N];
float product_float[N * N];
double residual; /* where fused and unfused differ */

int main(void) {
  double a[N * N], b[N * N];
  float af[N * N], bf[N * N];
  double x = seed;
  for (int i = 0; i < N * N; ++i) {
    x = 3.9 * x * (1.0 - x); /* logistic map: values all over (0, 1) */
    a[i] = x - 0.5;
    x = 3.9 * x * (1.0 - x);
    b[i] = (x - 0.5) * 1e3;
    af[i] = (float)a[i];
    bf[i] = (float)b[i];
  }
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double s = 0.0, f = 0.0;
      float sf = 0.0f;
      for (int k = 0; k < N; ++k) {
        s += a[i * N + k] * b[k * N + j];
        f = fma(a[i * N + k], b[k * N + j], f);
        sf = fmaf(af[i * N + k], bf[k * N + j], sf);
      }
      product[i * N + j] = s;
      product_fma[i * N + j] = f;
      product_float[i * N + j] = sf;
    }
  double r = 0.0;
  for (int i = 0; i < N * N; ++i) r += fabs(product[i] - product_fma[i]);
  residual = r;
  return 0;
}
