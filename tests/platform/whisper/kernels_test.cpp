#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/whisper/kernels.h"
#include "platform/whisper/vector_kernels.h"
#include "platform/whisper/workers.h"

namespace qz::platform {
namespace {

// The plain forms that the kernels are held to.
namespace reference {

std::vector<double> multiplyTransposed(const std::vector<float>& a, const std::vector<float>& b,
                                       std::size_t m, std::size_t n, std::size_t k) {
  std::vector<double> out(m * n);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (std::size_t l = 0; l < k; ++l) sum += double{a[i * k + l]} * b[j * k + l];
      out[i * n + j] = sum;
    }
  return out;
}

double gelu(double x) { return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))); }

}  // namespace reference

std::vector<float> randomFloats(std::size_t count, unsigned seed, float scale = 1.0f) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, scale);
  std::vector<float> values(count);
  for (float& v : values) v = normal(random);
  return values;
}

TEST(WhisperKernelsTest, ProductsEqualThePlainFormAndAnyTeamComputesTheSameNumbers) {
  struct Shape {
    std::size_t m, n, k;
  };
  // Small ones in one piece, the encoder's tall ones cut by rows, a decoder step's wide ones
  // by columns.
  const Shape shapes[] = {{1, 7, 5}, {3, 64, 64}, {1500, 64, 384}, {700, 300, 33}, {5, 5000, 384}};
  for (const Shape& s : shapes) {
    const auto a = randomFloats(s.m * s.k, 1);
    const auto b = randomFloats(s.n * s.k, 2);
    const auto expected = reference::multiplyTransposed(a, b, s.m, s.n, s.k);
    std::vector<std::vector<float>> results;
    for (unsigned team : {1u, 2u, 3u}) {
      Workers workers(team, "qz.test");
      std::vector<float> out(s.m * s.n);
      multiplyTransposed(workers, Matrix{a.data(), s.m, s.k, s.k}, Matrix{b.data(), s.n, s.k, s.k},
                         OutMatrix{out.data(), s.m, s.n, s.n});
      results.push_back(out);
    }
    for (std::size_t i = 0; i < expected.size(); ++i)
      ASSERT_NEAR(results[0][i], expected[i], 1e-4 * std::sqrt(double(s.k))) << s.m << "x" << s.n;
    EXPECT_EQ(results[0], results[1]) << s.m << "x" << s.n;
    EXPECT_EQ(results[0], results[2]) << s.m << "x" << s.n;

    // The same product as a · bᵀ written out as b's transpose, and as a linear layer with a bias.
    std::vector<float> transposed(s.k * s.n);
    for (std::size_t j = 0; j < s.n; ++j)
      for (std::size_t l = 0; l < s.k; ++l) transposed[l * s.n + j] = b[j * s.k + l];
    Workers workers(2, "qz.test");
    std::vector<float> plain(s.m * s.n), withBias(s.m * s.n);
    multiply(workers, Matrix{a.data(), s.m, s.k, s.k}, Matrix{transposed.data(), s.k, s.n, s.n},
             OutMatrix{plain.data(), s.m, s.n, s.n});
    const auto bias = randomFloats(s.n, 3);
    linear(workers, Matrix{a.data(), s.m, s.k, s.k}, b.data(), bias.data(), s.n,
           OutMatrix{withBias.data(), s.m, s.n, s.n});
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_NEAR(plain[i], expected[i], 1e-4 * std::sqrt(double(s.k)));
      ASSERT_NEAR(withBias[i], expected[i] + bias[i % s.n], 1e-4 * std::sqrt(double(s.k)));
    }
  }
}

TEST(WhisperKernelsTest, ElementwiseStepsEqualThePlainForms) {
  for (const VectorKernels* kernels : {&generic::kernels, &avx2::kernels, &vectorKernels()}) {
    if (kernels == &avx2::kernels && !__builtin_cpu_supports("avx2")) continue;
    // GELU over the range activations take, and the tails.
    std::vector<float> x;
    for (float v = -12.0f; v <= 12.0f; v += 0.0137f) x.push_back(v);
    std::vector<float> y = x;
    kernels->gelu(y.data(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i)
      ASSERT_NEAR(y[i], reference::gelu(x[i]), 2e-7 * std::max(1.0f, std::fabs(x[i]))) << x[i];

    // e^x to within a few ulp; below -87 nothing.
    std::vector<float> e(x.size());
    std::vector<float> wide;
    for (float v = -90.0f; v <= 88.0f; v += 0.173f) wide.push_back(v);
    e.resize(wide.size());
    kernels->exponentials(wide.data(), e.data(), wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
      if (wide[i] < -87.0f) {
        EXPECT_EQ(e[i], 0.0f);
        continue;
      }
      ASSERT_NEAR(e[i], std::exp(double{wide[i]}), 3e-7 * std::exp(double{wide[i]})) << wide[i];
    }
    const float negativeInfinity = -std::numeric_limits<float>::infinity();
    float edge[2] = {negativeInfinity, 0.0f};
    kernels->exponentials(edge, edge, 2);
    EXPECT_EQ(edge[0], 0.0f);
    EXPECT_EQ(edge[1], 1.0f);

    // Softmax rows, masked entries (-inf) among them and a row that is all masked.
    const std::size_t width = 1501;
    auto rows = randomFloats(3 * width, 4, 5.0f);
    for (std::size_t i = 0; i < width; i += 3) rows[width + i] = negativeInfinity;
    for (std::size_t i = 0; i < width; ++i) rows[2 * width + i] = negativeInfinity;
    const auto before = rows;
    kernels->softmaxRows(rows.data(), 3, width, width);
    for (std::size_t r = 0; r < 2; ++r) {
      double highest = -1e300, sum = 0.0;
      for (std::size_t i = 0; i < width; ++i)
        highest = std::max(highest, double{before[r * width + i]});
      for (std::size_t i = 0; i < width; ++i) sum += std::exp(before[r * width + i] - highest);
      for (std::size_t i = 0; i < width; ++i)
        ASSERT_NEAR(rows[r * width + i], std::exp(before[r * width + i] - highest) / sum, 1e-6);
    }
    for (std::size_t i = 0; i < width; ++i) EXPECT_EQ(rows[2 * width + i], 0.0f);

    // A few rows against a wide weight, both ways, with strides; as many rows as a greedy
    // search has, and as a beam search's blocks of rows leave over.
    for (const std::size_t m : {1u, 4u, 5u}) {
      const std::size_t k = 70, n = 300, stride = 80;
      const auto x = randomFloats(m * stride, 11), w = randomFloats(n * stride, 12);
      std::vector<float> out(m * n);
      kernels->fewRowsTransposed(x.data(), m, k, stride, w.data(), n, stride, out.data(), n, 0.5f);
      for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
          double expected = 0.0;
          for (std::size_t l = 0; l < k; ++l)
            expected += double{x[i * stride + l]} * w[j * stride + l];
          ASSERT_NEAR(out[i * n + j], 0.5 * expected, 1e-5) << m << " rows";
        }
      const auto p = randomFloats(m * n, 13), v = randomFloats(n * stride, 14);
      std::vector<float> weighted(m * stride, 7.0f);
      kernels->fewRowsTimes(p.data(), m, n, n, v.data(), k, stride, weighted.data(), stride);
      for (std::size_t i = 0; i < m; ++i)
        for (std::size_t c = 0; c < k; ++c) {
          double expected = 0.0;
          for (std::size_t r = 0; r < n; ++r) expected += double{p[i * n + r]} * v[r * stride + c];
          ASSERT_NEAR(weighted[i * stride + c], expected, 1e-4);
        }
      EXPECT_EQ(weighted[k], 7.0f);  // beyond the columns, as it was
    }

    // Dot products of odd lengths.
    for (const std::size_t n : {1u, 7u, 64u, 101u}) {
      const auto a = randomFloats(n, 5), b = randomFloats(n, 6);
      double expected = 0.0;
      for (std::size_t i = 0; i < n; ++i) expected += double{a[i]} * b[i];
      EXPECT_NEAR(kernels->dot(a.data(), b.data(), n), expected, 1e-5 * std::sqrt(double(n)));
    }
  }
}

TEST(WhisperKernelsTest, LayerNormAndLogSumExpEqualThePlainForms) {
  const std::size_t rows = 4, width = 384;
  const auto x = randomFloats(rows * width, 7, 3.0f);
  const auto gain = randomFloats(width, 8), bias = randomFloats(width, 9);
  std::vector<float> out(x.size());
  layerNorm(x.data(), rows, width, gain.data(), bias.data(), out.data());
  for (std::size_t r = 0; r < rows; ++r) {
    double mean = 0.0, variance = 0.0;
    for (std::size_t i = 0; i < width; ++i) mean += x[r * width + i];
    mean /= width;
    for (std::size_t i = 0; i < width; ++i) variance += std::pow(x[r * width + i] - mean, 2);
    variance /= width;
    for (std::size_t i = 0; i < width; ++i)
      ASSERT_NEAR(out[r * width + i],
                  (x[r * width + i] - mean) / std::sqrt(variance + 1e-5) * gain[i] + bias[i], 1e-5);
  }
  const auto values = randomFloats(51865, 10, 4.0f);
  double highest = -1e300, sum = 0.0;
  for (const float v : values) highest = std::max(highest, double{v});
  for (const float v : values) sum += std::exp(v - highest);
  EXPECT_NEAR(logSumExp(values.data(), values.size()), highest + std::log(sum), 1e-5);
  const float never = -std::numeric_limits<float>::infinity();
  const float masked[3] = {never, never, never};
  EXPECT_EQ(logSumExp(masked, 3), never);
}

TEST(WhisperWorkersTest, EveryPieceRunsOnceAndAFailureReachesTheCaller) {
  for (unsigned team : {1u, 2u, 4u}) {
    Workers workers(team, "qz.test");
    EXPECT_EQ(workers.count(), team);
    for (const std::size_t pieces : {0u, 1u, 3u, 100u}) {
      std::vector<int> runs(pieces, 0);
      workers.run(pieces, [&](std::size_t piece) { ++runs[piece]; });
      EXPECT_EQ(runs, std::vector<int>(pieces, 1));
    }
    EXPECT_THROW(workers.run(50,
                             [](std::size_t piece) {
                               if (piece == 7) throw std::runtime_error("piece 7");
                             }),
                 std::runtime_error);
    // The team still works after a failure.
    std::vector<int> runs(10, 0);
    workers.run(10, [&](std::size_t piece) { ++runs[piece]; });
    EXPECT_EQ(runs, std::vector<int>(10, 1));
  }
}

}  // namespace
}  // namespace qz::platform
