/* A 64-point radix-2 complex FFT in double and float, with twiddle factors
   from Taylor series, and the inverse transform's round-trip error. */

#define N 64
/* Must stay the base-2 logarithm of N (2^6 = 64): reverse() mirrors this many bits to index arrays
   of N elements. */
#define LOG2N 6

volatile double amplitude = 1.0;

double fft_re[N], fft_im[N];
float fft_float_re[N], fft_float_im[N];
double roundtrip_error;

/* Each term comes from the one before, so no power or factorial is computed: k = 1 turns x into
   -x^3/6. At pi the first term left out, x^29/29!, is about 3e-17. */
static double sine(double x) { /* |x| <= pi */
  double term = x, sum = x;
  for (int k = 1; k < 14; ++k) {
    term *= -x * x / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}
static double cosine(double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 14; ++k) {
    term *= -x * x / ((2 * k - 1) * (2 * k));
    sum += term;
  }
  return sum;
}

static const double kPi = 3.14159265358979323846;

/* Mirrors the low LOG2N bits: 6 (000110) becomes 24 (011000). Applying it twice gives i back,
   which the pairwise swaps rely on. */
static unsigned reverse(unsigned i) {
  unsigned r = 0;
  for (int b = 0; b < LOG2N; ++b) r |= ((i >> b) & 1u) << (LOG2N - 1 - b);
  return r;
}

static void transform(double* re, double* im, int inverse) {
  for (unsigned i = 0; i < N; ++i) {
    const unsigned j = reverse(i);
    /* Swaps each pair once, from its smaller index; a second swap at the larger one would undo it. */
    if (j > i) {
      double t = re[i]; re[i] = re[j]; re[j] = t;
      t = im[i]; im[i] = im[j]; im[j] = t;
    }
  }
  for (int len = 2; len <= N; len *= 2) {
    /* The sign sets the direction. As k stays below len / 2, the angle stays under pi in
       magnitude, inside the range of the series. */
    const double angle = (inverse ? 2.0 : -2.0) * kPi / len;
    for (int start = 0; start < N; start += len)
      for (int k = 0; k < len / 2; ++k) {
        const double a = angle * k;
        const double wr = cosine(a), wi = sine(a);
        double* ur = &re[start + k]; double* ui = &im[start + k];
        double* vr = &re[start + k + len / 2]; double* vi = &im[start + k + len / 2];
        /* Both sums are taken before *vr and *vi are overwritten, and v is written before u
           because it needs the old u. */
        const double tr = *vr * wr - *vi * wi, ti = *vr * wi + *vi * wr;
        *vr = *ur - tr; *vi = *ui - ti;
        *ur += tr; *ui += ti;
      }
  }
  /* The forward pass leaves its sums unscaled, so the inverse divides by N to restore the input's
     size. */
  if (inverse)
    for (int i = 0; i < N; ++i) { re[i] /= N; im[i] /= N; }
}

static void transform_float(float* re, float* im) {
  for (unsigned i = 0; i < N; ++i) {
    const unsigned j = reverse(i);
    if (j > i) {
      float t = re[i]; re[i] = re[j]; re[j] = t;
      t = im[i]; im[i] = im[j]; im[j] = t;
    }
  }
  for (int len = 2; len <= N; len *= 2)
    for (int start = 0; start < N; start += len)
      for (int k = 0; k < len / 2; ++k) {
        const float a = (float)(-2.0 * kPi * k / len);
        const float wr = (float)cosine(a), wi = (float)sine(a);
        const int u = start + k, v = start + k + len / 2;
        const float tr = re[v] * wr - im[v] * wi, ti = re[v] * wi + im[v] * wr;
        re[v] = re[u] - tr; im[v] = im[u] - ti;
        re[u] += tr; im[u] += ti;
      }
}

int main(void) {
  double re[N], im[N];
  for (int i = 0; i < N; ++i) {
    /* Runs from -pi at i = 0 through 0 at i = 32, stopping one step short of pi. */
    const double x = 2.0 * kPi * i / N - kPi;
    re[i] = amplitude * (sine(3 * x / 4) + 0.5 * cosine(x / 2)) + (i % 7) * 1e-3;
    im[i] = amplitude * 0.25 * sine(x);
    fft_float_re[i] = (float)re[i];
    fft_float_im[i] = (float)im[i];
  }
  /* transform() works in place, so re and im stay untouched for the round-trip comparison. */
  for (int i = 0; i < N; ++i) { fft_re[i] = re[i]; fft_im[i] = im[i]; }
  transform(fft_re, fft_im, 0);
  transform_float(fft_float_re, fft_float_im);

  double back_re[N], back_im[N];
  for (int i = 0; i < N; ++i) { back_re[i] = fft_re[i]; back_im[i] = fft_im[i]; }
  transform(back_re, back_im, 1);
  double err = 0.0;
  for (int i = 0; i < N; ++i) {
    const double dr = back_re[i] - re[i], di = back_im[i] - im[i];
    err += dr * dr + di * di;
  }
  roundtrip_error = err;
  return 0;
}
