// The loops of VectorKernels, included by one source file per instruction set with
// QZ_KERNELS_NAMESPACE naming it. Branch-free, so that the compiler vectorises them (with
// -fno-trapping-math, which lets it compute both sides of a selection).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/whisper/vector_kernels.h"

namespace qz::platform::QZ_KERNELS_NAMESPACE {
namespace {

// Eight floats, which the compiler keeps in one AVX register (two SSE ones).
typedef float Lanes __attribute__((vector_size(32)));
constexpr std::size_t lanes = 8;

inline Lanes load(const float* at) {
  Lanes v;
  __builtin_memcpy(&v, at, sizeof v);
  return v;
}
inline void store(float* at, Lanes v) { __builtin_memcpy(at, &v, sizeof v); }
inline Lanes broadcast(float value) { return Lanes{} + value; }
inline float sumOf(Lanes v) {
  float sum = 0.0f;
  for (std::size_t j = 0; j < lanes; ++j) sum += v[j];
  return sum;
}

// e^x by range reduction to r in [-ln2/2, ln2/2], a degree-7 Taylor polynomial and an exponent
// built from bits; below -87 it is 0.
inline float exponential(float x) {
  float clamped = x < -87.0f ? -87.0f : x;
  clamped = clamped > 88.0f ? 88.0f : clamped;
  // Round to nearest by the float format's own rounding: adding 1.5 * 2^23 leaves no fraction.
  const float shifter = 12582912.0f;
  const float n = (clamped * 1.44269504088896341f + shifter) - shifter;
  const float r = (clamped - n * 0.693359375f) - n * -2.12194440e-4f;
  float p = 1.0f / 5040.0f;
  p = p * r + 1.0f / 720.0f;
  p = p * r + 1.0f / 120.0f;
  p = p * r + 1.0f / 24.0f;
  p = p * r + 1.0f / 6.0f;
  p = p * r + 0.5f;
  p = p * r + 1.0f;
  p = p * r + 1.0f;
  const std::int32_t exponent = static_cast<std::int32_t>(n) + 127;
  const float scale = std::bit_cast<float>(static_cast<std::uint32_t>(exponent) << 23);
  return x < -87.0f ? 0.0f : p * scale;
}

void gelu(float* x, std::size_t count) {
  // Φ(x) = (1 + erf(x / √2)) / 2, with erf by Abramowitz and Stegun 7.1.26 (absolute error
  // under 1.5e-7, below a float's step at 1).
  for (std::size_t i = 0; i < count; ++i) {
    const float v = x[i];
    const float z = std::fabs(v) * 0.70710678118654752f;
    const float t = 1.0f / (1.0f + 0.3275911f * z);
    float p = 1.061405429f;
    p = p * t - 1.453152027f;
    p = p * t + 1.421413741f;
    p = p * t - 0.284496736f;
    p = p * t + 0.254829592f;
    const float erfAbs = 1.0f - p * t * exponential(-z * z);
    const float erf = v < 0.0f ? -erfAbs : erfAbs;
    x[i] = 0.5f * v * (1.0f + erf);
  }
}

void exponentials(const float* x, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = exponential(x[i]);
}

void softmaxRows(float* x, std::size_t rows, std::size_t width, std::size_t stride) {
  constexpr float never = -std::numeric_limits<float>::infinity();
  for (std::size_t row = 0; row < rows; ++row) {
    float* values = x + row * stride;
    const std::size_t whole = width - width % lanes;
    float highestLanes[lanes] = {never, never, never, never, never, never, never, never};
    for (std::size_t i = 0; i < whole; i += lanes)
      for (std::size_t j = 0; j < lanes; ++j)
        highestLanes[j] = values[i + j] > highestLanes[j] ? values[i + j] : highestLanes[j];
    float highest = never;
    for (const float lane : highestLanes) highest = lane > highest ? lane : highest;
    for (std::size_t i = whole; i < width; ++i) highest = values[i] > highest ? values[i] : highest;
    if (highest == never) {
      std::fill(values, values + width, 0.0f);
      continue;
    }
    for (std::size_t i = 0; i < width; ++i) values[i] = exponential(values[i] - highest);
    float sumLanes[lanes] = {};
    for (std::size_t i = 0; i < whole; i += lanes)
      for (std::size_t j = 0; j < lanes; ++j) sumLanes[j] += values[i + j];
    float sum = 0.0f;
    for (const float lane : sumLanes) sum += lane;
    for (std::size_t i = whole; i < width; ++i) sum += values[i];
    const float inverse = 1.0f / sum;
    for (std::size_t i = 0; i < width; ++i) values[i] *= inverse;
  }
}

// Every product below sums x[l] · w[l] in the same order: lane l % 8 over l in steps of 8,
// then the lanes in order, then the tail; so a product's number does not depend on how many
// others are computed beside it.
float dot(const float* a, const float* b, std::size_t count) {
  const std::size_t whole = count - count % lanes;
  Lanes sums{};
  for (std::size_t l = 0; l < whole; l += lanes) sums += load(a + l) * load(b + l);
  float sum = sumOf(sums);
  for (std::size_t l = whole; l < count; ++l) sum += a[l] * b[l];
  return sum;
}

// Rows [i0, i0 + R) of fewRowsTransposed's out against `half` rows of w from row j: R x half
// sums in registers, each load of w serving R rows of x.
template <std::size_t R, std::size_t half>
inline void fewRowsBlock(const float* x, std::size_t i0, std::size_t k, std::size_t xStride,
                         const float* rows, std::size_t j, std::size_t wStride, float* out,
                         std::size_t outStride, float scale) {
  const std::size_t whole = k - k % lanes;
  Lanes sums[R][half] = {};
  for (std::size_t l = 0; l < whole; l += lanes) {
    Lanes wl[half];
    for (std::size_t g = 0; g < half; ++g) wl[g] = load(rows + g * wStride + l);
    for (std::size_t i = 0; i < R; ++i) {
      const Lanes xl = load(x + (i0 + i) * xStride + l);
      for (std::size_t g = 0; g < half; ++g) sums[i][g] += xl * wl[g];
    }
  }
  for (std::size_t i = 0; i < R; ++i) {
    const float* xi = x + (i0 + i) * xStride;
    for (std::size_t g = 0; g < half; ++g) {
      float sum = sumOf(sums[i][g]);
      for (std::size_t l = whole; l < k; ++l) sum += xi[l] * rows[g * wStride + l];
      out[(i0 + i) * outStride + j + g] = sum * scale;
    }
  }
}

void fewRowsTransposed(const float* x, std::size_t m, std::size_t k, std::size_t xStride,
                       const float* w, std::size_t n, std::size_t wStride, float* out,
                       std::size_t outStride, float scale) {
  // Eight rows of w at a time, as two halves of four, each against up to three rows of x at
  // once: each load of w serves three rows of x while it is in a register. Every sum adds its
  // products in the same order whatever the blocking.
  constexpr std::size_t group = 8, half = 4;
  std::size_t j = 0;
  for (; j + group <= n; j += group)
    for (std::size_t h = j; h < j + group; h += half) {
      const float* rows = w + h * wStride;
      std::size_t i = 0;
      for (; i + 3 <= m; i += 3)
        fewRowsBlock<3, half>(x, i, k, xStride, rows, h, wStride, out, outStride, scale);
      if (m - i == 2)
        fewRowsBlock<2, half>(x, i, k, xStride, rows, h, wStride, out, outStride, scale);
      else if (m - i == 1)
        fewRowsBlock<1, half>(x, i, k, xStride, rows, h, wStride, out, outStride, scale);
    }
  for (; j < n; ++j)
    for (std::size_t i = 0; i < m; ++i)
      out[i * outStride + j] = dot(x + i * xStride, w + j * wStride, k) * scale;
}

void fewRowsTimes(const float* p, std::size_t m, std::size_t rows, std::size_t pStride,
                  const float* v, std::size_t n, std::size_t vStride, float* out,
                  std::size_t outStride) {
  // 64 columns at a time, held in eight registers over all the rows.
  constexpr std::size_t block = 8 * lanes;
  std::size_t c = 0;
  for (; c + block <= n; c += block)
    for (std::size_t i = 0; i < m; ++i) {
      Lanes sums[8] = {};
      for (std::size_t r = 0; r < rows; ++r) {
        const Lanes weight = broadcast(p[i * pStride + r]);
        const float* row = v + r * vStride + c;
        for (std::size_t b = 0; b < 8; ++b) sums[b] += weight * load(row + b * lanes);
      }
      for (std::size_t b = 0; b < 8; ++b) store(out + i * outStride + c + b * lanes, sums[b]);
    }
  for (; c < n; ++c)
    for (std::size_t i = 0; i < m; ++i) {
      float sum = 0.0f;
      for (std::size_t r = 0; r < rows; ++r) sum += p[i * pStride + r] * v[r * vStride + c];
      out[i * outStride + c] = sum;
    }
}

void throughBasis(const double* x, std::size_t rows, const double* basis, std::size_t n,
                  double* out) {
  std::fill(out, out + n, 0.0);
  for (std::size_t r = 0; r < rows; ++r) {
    const double weight = x[r];
    const double* row = basis + r * n;
    for (std::size_t c = 0; c < n; ++c) out[c] += weight * row[c];
  }
}

}  // namespace

const VectorKernels kernels{gelu,         exponentials, softmaxRows, dot, fewRowsTransposed,
                            throughBasis, fewRowsTimes};

}  // namespace qz::platform::QZ_KERNELS_NAMESPACE
