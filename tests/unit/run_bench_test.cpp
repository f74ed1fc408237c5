/*
 * Checks benchmark measuring from the arithmetic up. Summaries are first compared with figures
 * worked out by hand. Small benchmark functions then go through measure_benchmark, which hands
 * each a Bencher, turns the recorded samples into a summary and derives the throughput, or returns
 * the function's error. Two of these tests run against the real clock, so they check bounds and
 * relations between figures instead of exact times.
 */
#include "kestro/bench.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace kestro::runner {
namespace {

// The samples are unsorted on purpose. The variance divides by n - 1: squared distances from 3 add
// up to 10, and 10 / 4 = 2.5. The distances 2, 2, 1, 1, 0 have the median 1, which is scaled by
// 1.4826.
TEST(Summarize, StatisticsOfKnownSamples) {
    const std::vector<double> samples = {5, 1, 4, 2, 3};
    const BenchSummary s = summarize(samples);
    EXPECT_DOUBLE_EQ(s.sum, 15);
    EXPECT_DOUBLE_EQ(s.min, 1);
    EXPECT_DOUBLE_EQ(s.max, 5);
    EXPECT_DOUBLE_EQ(s.mean, 3);
    EXPECT_DOUBLE_EQ(s.median, 3);
    EXPECT_DOUBLE_EQ(s.var, 2.5);
    EXPECT_DOUBLE_EQ(s.std_dev, std::sqrt(2.5));
    EXPECT_DOUBLE_EQ(s.std_dev_pct, std::sqrt(2.5) / 3 * 100);
    EXPECT_DOUBLE_EQ(s.median_abs_dev, 1.4826);
    EXPECT_DOUBLE_EQ(s.median_abs_dev_pct, 1.4826 / 3 * 100);
    EXPECT_DOUBLE_EQ(s.quartile_1, 2);
    EXPECT_DOUBLE_EQ(s.quartile_3, 4);
    EXPECT_DOUBLE_EQ(s.iqr, 2);
}

// A quantile's rank is its fraction times n - 1. The first quartile has rank 0.25 * 3 = 0.75, so
// it lies three quarters of the way from 10 to 20, at 17.5.
TEST(Summarize, InterpolatesBetweenRanks) {
    const std::vector<double> samples = {10, 20, 30, 40};
    const BenchSummary s = summarize(samples);
    EXPECT_DOUBLE_EQ(s.median, 25);
    EXPECT_DOUBLE_EQ(s.quartile_1, 17.5);
    EXPECT_DOUBLE_EQ(s.quartile_3, 32.5);
}

// A mean and median of zero would make the percentages 0 / 0. NaN equals nothing, so the
// comparison below would catch it.
TEST(Summarize, SingleZeroSampleHasNoSpreadAndNoNaN) {
    const double zero[] = {0.0};
    const BenchSummary s = summarize(zero);
    for (double value : {s.sum, s.min, s.max, s.mean, s.median, s.var, s.std_dev, s.std_dev_pct,
                         s.median_abs_dev, s.median_abs_dev_pct, s.iqr}) {
        EXPECT_EQ(value, 0.0);
    }
}

TestResult never_iterates(Bencher& bencher) {
    bencher.bytes(1024);
    return {};
}
TestResult fails_to_set_up(Bencher&) {
    return std::unexpected("no input");
}

// Declares the bytes handled per call, 512 values of 8 bytes = 4096. black_box keeps the optimiser
// from replacing the loop with its known sum.
TestResult sums_a_block(Bencher& bencher) {
    bencher.bytes(4096);
    bencher.iter([] {
        std::uint64_t total = 0;
        for (std::uint64_t i = 0; i < 512; ++i) {
            black_box(i);
            total += i;
        }
        return total;
    });
    return {};
}

TEST(MeasureBenchmark, WithoutIterationsOneZeroSampleAndNoThroughput) {
    BenchMeasurement measurement;
    // A leftover value that the measurement must overwrite with 0, although the function does
    // declare bytes.
    measurement.mb_per_second = 99;
    ASSERT_TRUE(measure_benchmark(&never_iterates, measurement));
    EXPECT_EQ(measurement.summary.sum, 0.0);
    EXPECT_EQ(measurement.summary.median, 0.0);
    EXPECT_EQ(measurement.mb_per_second, 0u);
}

TEST(MeasureBenchmark, PassesTheErrorTextBack) {
    BenchMeasurement measurement;
    const TestResult result = measure_benchmark(&fails_to_set_up, measurement);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no input");
}

// Takes about a second: the measuring procedure's time budget.
TEST(MeasureBenchmark, MeasuresRealCodeAndDerivesThroughputFromTheMedian) {
    BenchMeasurement measurement;
    ASSERT_TRUE(measure_benchmark(&sums_a_block, measurement));
    const BenchSummary& s = measurement.summary;
    EXPECT_GT(s.median, 0.0);
    EXPECT_LE(s.min, s.median);
    EXPECT_LE(s.median, s.max);
    EXPECT_LE(s.quartile_1, s.quartile_3);
    EXPECT_NEAR(s.sum, s.mean * 50, s.sum * 1e-9);  // one round of 50 samples
    // Mirrors the integer arithmetic of the throughput: bytes per nanosecond times 1000 is MB/s.
    // The median is cut to whole nanoseconds, so 512.7 counts as 512 and gives 8000. The floor of
    // 1 avoids a division by zero for bodies under a nanosecond.
    const auto median_ns = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(s.median));
    EXPECT_EQ(measurement.mb_per_second, 4096 * 1000 / median_ns);
}

// Only the one benchmark body below touches it, on the test's own thread.
int slow_calls = 0;
TestResult sleeps_a_tenth_of_a_second(Bencher& bencher) {
    bencher.iter([] {
        ++slow_calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    return {};
}

// A body too slow for a whole round within the time budget ends its first round early: a body
// of 100 ms is called about a dozen times, never the 52 of a full round (then the run of a slow
// benchmark would last 50 times its body).
TEST(MeasureBenchmark, SlowBodyEndsItsFirstRoundAtTheTimeBudget) {
    slow_calls = 0;
    BenchMeasurement measurement;
    ASSERT_TRUE(measure_benchmark(&sleeps_a_tenth_of_a_second, measurement));
    EXPECT_LE(slow_calls, 15);
    // Samples are nanoseconds per call, and a sleep of 100 ms lasts at least 1e8 of them.
    EXPECT_GE(measurement.summary.min, 1e8);
    EXPECT_NEAR(measurement.summary.sum, measurement.summary.mean * (slow_calls - 2),
                measurement.summary.sum * 1e-9)
        << "every timed call after the estimate and the warm-up is a sample";
}

TEST(Bencher, SingleModeRunsTheBodyOnceAndRecordsNothing) {
    Bencher bencher(Bencher::Mode::Single);
    int calls = 0;
    bencher.iter([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(bencher.samples().empty());
}

}  // namespace
}  // namespace kestro::runner
