// Floating point: a 1024-point complex FFT and its inverse, 1000 times over,
// in double; adds, multiplies and divides through the FPU, loads and stores
// of doubles. Twiddle factors come from Taylor series, so the host and the
// guest compute the same bits (the file is built without FMA contraction,
// which the PowerPC compiler would otherwise apply and the host's not).
#include <stdint.h>
#include <string.h>

#include "bench_result.h"

BENCH_RESULT_DEFINITION

namespace {

constexpr int kLog2 = 10, kN = 1 << kLog2, kRounds = 1000;
constexpr double kPi = 3.14159265358979323846;

double sine(double x) {
  double term = x, sum = x;
  for (int k = 1; k < 14; ++k) {
    term *= -x * x / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

double cosine(double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 14; ++k) {
    term *= -x * x / ((2 * k - 1) * (2 * k));
    sum += term;
  }
  return sum;
}

double re[kN], im[kN], wr[kN / 2], wi[kN / 2];
unsigned reversed[kN];

void transform(bool inverse) {
  for (int i = 0; i < kN; ++i) {
    const unsigned j = reversed[i];
    if (j > static_cast<unsigned>(i)) {
      double t = re[i];
      re[i] = re[j];
      re[j] = t;
      t = im[i];
      im[i] = im[j];
      im[j] = t;
    }
  }
  for (int len = 2, step = kN / 2; len <= kN; len *= 2, step /= 2)
    for (int start = 0; start < kN; start += len)
      for (int k = 0; k < len / 2; ++k) {
        const double c = wr[k * step], s = inverse ? -wi[k * step] : wi[k * step];
        const int u = start + k, v = u + len / 2;
        const double tr = re[v] * c - im[v] * s, ti = re[v] * s + im[v] * c;
        re[v] = re[u] - tr;
        im[v] = im[u] - ti;
        re[u] += tr;
        im[u] += ti;
      }
  if (inverse)
    for (int i = 0; i < kN; ++i) {
      re[i] /= kN;
      im[i] /= kN;
    }
}

}  // namespace

int main() {
  for (int i = 0; i < kN; ++i) {
    unsigned r = 0;
    for (int b = 0; b < kLog2; ++b) r |= ((i >> b) & 1u) << (kLog2 - 1 - b);
    reversed[i] = r;
  }
  for (int k = 0; k < kN / 2; ++k) {
    const double a = -2.0 * kPi * k / kN;
    wr[k] = cosine(a);
    wi[k] = sine(a);
  }
  for (int i = 0; i < kN; ++i) {
    re[i] = static_cast<double>((i * 37) % 101) / 101.0 - 0.5;
    im[i] = static_cast<double>((i * 53) % 89) / 89.0 - 0.5;
  }
  for (int round = 0; round < kRounds; ++round) {
    transform(false);
    transform(true);
  }
  uint32_t sum = 0;
  for (int i = 0; i < kN; ++i) {
    uint64_t bits;
    memcpy(&bits, &re[i], sizeof bits);
    sum = (sum * 31u) ^ static_cast<uint32_t>(bits ^ (bits >> 32));
    memcpy(&bits, &im[i], sizeof bits);
    sum = (sum * 31u) ^ static_cast<uint32_t>(bits ^ (bits >> 32));
  }
  return bench_finish(sum);
}
