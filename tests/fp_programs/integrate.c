/* Numerical integration in double and float: Simpson's rule for pi as the
   integral of 4/(1+x^2) over [0,1], and the trapezoid rule for the integral
   of a series-evaluated exp over [0,2]. Results stay in globals. */

volatile int steps = 1000; /* volatile: the compiler cannot fold the sums */

double pi_simpson;
float pi_simpson_float;
double exp_trapezoid;

static double exp_series(double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 30; ++k) {
    term *= x / k;
    sum += term;
  }
  return sum;
}

int main(void) {
  const int n = steps;
  const double h = 1.0 / n;
  double s = 4.0 + 2.0; /* f(0) + f(1) */
  for (int i = 1; i < n; ++i) {
    const double x = i * h;
    s += (i % 2 ? 4.0 : 2.0) * (4.0 / (1.0 + x * x));
  }
  pi_simpson = s * h / 3.0;

  const float hf = 1.0f / (float)n;
  float sf = 6.0f;
  for (int i = 1; i < n; ++i) {
    const float x = (float)i * hf;
    sf += (i % 2 ? 4.0f : 2.0f) * (4.0f / (1.0f + x * x));
  }
  pi_simpson_float = sf * hf / 3.0f;

  const double h2 = 2.0 / n;
  double t = 0.5 * (exp_series(0.0) + exp_series(2.0));
  for (int i = 1; i < n; ++i) t += exp_series(i * h2);
  exp_trapezoid = t * h2;
  return 0;
}
