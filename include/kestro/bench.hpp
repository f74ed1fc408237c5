// Benchmarks: the context a benchmark body receives, and the measuring procedure.
//
//   KESTRO_BENCH(sum_of_squares) {
//       bencher.bytes(1024);                       // optional: bytes per iteration, for MB/s
//       bencher.iter([&] { return compute(); });    // the measured code
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestro/declarations.hpp"

namespace kestro::runner {

// Statistics over nanoseconds per iteration.
struct BenchSummary {
    double sum = 0, min = 0, max = 0, mean = 0, median = 0, var = 0, std_dev = 0, std_dev_pct = 0,
           median_abs_dev = 0, median_abs_dev_pct = 0, quartile_1 = 0, quartile_3 = 0, iqr = 0;
};

struct BenchMeasurement {
    BenchSummary summary;
    std::size_t mb_per_second = 0;
};

BenchSummary summarize(std::span<const double> samples);

// Keeps the optimiser from discarding a value.
template <class T>
inline void black_box(T&& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

class Bencher {
  public:
    enum class Mode { Measure, Single };
    explicit Bencher(Mode mode) : mode_(mode) {}

    template <class F>
    void iter(F&& body) {
        run_iterations([&](std::uint64_t n) {
            for (std::uint64_t i = 0; i < n; ++i) {
                if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                    body();
                } else {
                    black_box(body());
                }
            }
        });
    }
    void bytes(std::uint64_t per_iteration) { bytes_ = per_iteration; }

    Mode mode() const { return mode_; }
    std::uint64_t declared_bytes() const { return bytes_; }
    // Samples of nanoseconds per iteration, empty when iter() was never called.
    std::span<const double> samples() const;

  private:
    void run_iterations(const std::function<void(std::uint64_t)>& batch);
    Mode mode_;
    std::uint64_t bytes_ = 0;
    std::vector<double> samples_;
};

// Runs a benchmark function with a measuring context and summarises it. The function's own
// result (an error text) is passed back untouched; panics propagate.
TestResult measure_benchmark(BenchFn function, BenchMeasurement& measurement);

}  // namespace kestro::runner

// The names a benchmark uses.
namespace kestro {
using runner::Bencher;
using runner::black_box;
}  // namespace kestro
