// The measuring procedure behind Bencher, and the statistics of a benchmark.
//
// Measure mode: one timed call of the body estimates its cost; a warm-up of about 50 ms runs it
// at full speed; then rounds of 50 samples follow, each sample timing a batch of iterations sized
// so that a sample takes about a millisecond. The samples of a round are winsorised at the 5th and
// 95th percentiles (one descheduled sample must not move the result). Rounds repeat, the batch
// doubling each time, until a round of at least 100 ms is stable (median absolute deviation under
// 1% of the median) or the time budget of one second is spent; the last round's samples are the
// result. A body so slow that the budget runs out during the first round ends that round early,
// with the samples taken so far. Single mode runs the body once and measures nothing.
#include "kestro/bench.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace kestro::runner {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t samples_per_round = 50;
constexpr double sample_target_ns = 1e6;
constexpr auto warm_up_time = std::chrono::milliseconds(50);
constexpr auto stable_round_time = std::chrono::milliseconds(100);
constexpr auto time_budget = std::chrono::seconds(1);
constexpr double winsorise_pct = 5.0;
constexpr double stable_mad_pct = 1.0;

double nanoseconds_of(Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Linear interpolation between the closest ranks of sorted data.
double percentile_of_sorted(std::span<const double> sorted, double pct) {
    if (sorted.size() == 1) {
        return sorted.front();
    }
    const double rank = pct / 100.0 * static_cast<double>(sorted.size() - 1);
    const auto lower = static_cast<std::size_t>(std::floor(rank));
    if (lower + 1 >= sorted.size()) {
        return sorted.back();
    }
    const double fraction = rank - static_cast<double>(lower);
    return sorted[lower] + (sorted[lower + 1] - sorted[lower]) * fraction;
}

void winsorise(std::vector<double>& samples, double pct) {
    std::vector<double> sorted = samples;
    std::ranges::sort(sorted);
    const double low = percentile_of_sorted(sorted, pct);
    const double high = percentile_of_sorted(sorted, 100.0 - pct);
    for (double& x : samples) {
        x = std::clamp(x, low, high);
    }
}

double time_batch(const std::function<void(std::uint64_t)>& batch, std::uint64_t n) {
    const auto start = Clock::now();
    batch(n);
    return nanoseconds_of(Clock::now() - start);
}

}  // namespace

BenchSummary summarize(std::span<const double> samples) {
    BenchSummary s;
    if (samples.empty()) {
        return s;
    }
    std::vector<double> sorted(samples.begin(), samples.end());
    std::ranges::sort(sorted);
    const auto n = static_cast<double>(sorted.size());
    for (const double x : sorted) {
        s.sum += x;
    }
    s.min = sorted.front();
    s.max = sorted.back();
    s.mean = s.sum / n;
    s.median = percentile_of_sorted(sorted, 50);
    if (sorted.size() > 1) {
        double squares = 0;
        for (const double x : sorted) {
            squares += (x - s.mean) * (x - s.mean);
        }
        s.var = squares / (n - 1);
    }
    s.std_dev = std::sqrt(s.var);
    s.std_dev_pct = s.mean == 0 ? 0 : s.std_dev / s.mean * 100.0;
    std::vector<double> deviations;
    deviations.reserve(sorted.size());
    for (const double x : sorted) {
        deviations.push_back(std::abs(x - s.median));
    }
    std::ranges::sort(deviations);
    // Scaled so that it estimates the standard deviation of normally distributed samples.
    s.median_abs_dev = percentile_of_sorted(deviations, 50) * 1.4826;
    s.median_abs_dev_pct = s.median == 0 ? 0 : s.median_abs_dev / s.median * 100.0;
    s.quartile_1 = percentile_of_sorted(sorted, 25);
    s.quartile_3 = percentile_of_sorted(sorted, 75);
    s.iqr = s.quartile_3 - s.quartile_1;
    return s;
}

std::span<const double> Bencher::samples() const {
    return samples_;
}

void Bencher::run_iterations(const std::function<void(std::uint64_t)>& batch) {
    if (mode_ == Mode::Single) {
        batch(1);
        return;
    }
    const auto begin = Clock::now();
    const double single_ns = std::max(1.0, time_batch(batch, 1));
    std::uint64_t per_sample =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(sample_target_ns / single_ns));

    const auto warm_up_end = Clock::now() + warm_up_time;
    while (Clock::now() < warm_up_end) {
        batch(per_sample);
    }

    std::vector<double> round;
    bool first_round = true;
    for (;;) {
        const auto round_start = Clock::now();
        round.clear();
        bool cut_short = false;
        for (std::size_t i = 0; i < samples_per_round; ++i) {
            round.push_back(time_batch(batch, per_sample) / static_cast<double>(per_sample));
            // A body that cannot finish even one round within the budget would otherwise keep
            // the run for 50 times its duration; its samples so far are the result.
            if (first_round && Clock::now() - begin >= time_budget) {
                cut_short = true;
                break;
            }
        }
        first_round = false;
        if (cut_short) {
            break;
        }
        winsorise(round, winsorise_pct);
        const auto now = Clock::now();
        const BenchSummary summary = summarize(round);
        const bool stable =
            now - round_start >= stable_round_time && summary.median_abs_dev_pct < stable_mad_pct;
        if (stable || now - begin >= time_budget ||
            per_sample > std::numeric_limits<std::uint64_t>::max() / 2) {
            break;
        }
        per_sample *= 2;
    }
    samples_ = std::move(round);
}

TestResult measure_benchmark(BenchFn function, BenchMeasurement& measurement) {
    Bencher bencher(Bencher::Mode::Measure);
    TestResult result = function(bencher);
    if (!result) {
        return result;
    }
    const std::span<const double> samples = bencher.samples();
    if (samples.empty()) {
        // The measured code never ran: one sample of nothing, and no throughput.
        const double nothing[] = {0.0};
        measurement = BenchMeasurement{summarize(nothing), 0};
        return result;
    }
    measurement.summary = summarize(samples);
    measurement.mb_per_second = 0;
    if (const std::uint64_t bytes = bencher.declared_bytes(); bytes != 0) {
        const auto median_ns =
            std::max<std::uint64_t>(1, static_cast<std::uint64_t>(measurement.summary.median));
        measurement.mb_per_second = static_cast<std::size_t>(bytes * 1000 / median_ns);
    }
    return result;
}

}  // namespace kestro::runner
