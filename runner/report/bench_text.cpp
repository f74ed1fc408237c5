// The texts of figures: benchmark results, grouped numbers and durations in seconds.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "runner/report/report.hpp"

namespace kestro::runner {

namespace {

// The integer part of a non-negative double, saturating at the ends of the range (NaN gives 0).
std::uint64_t saturating_u64(double n) {
    if (!(n > 0)) {
        return 0;
    }
    if (n >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(n);
}

// printf's fixed notation: two decimals, zero-filled on the left to `width` characters.
std::string fixed_two(double n, int width) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%0*.2f", width, n);
    return buffer;
}

std::string zero_filled(std::uint64_t value, int width) {
    std::string digits = std::to_string(value);
    if (digits.size() < static_cast<std::size_t>(width)) {
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    }
    return digits;
}

}  // namespace

std::string group_thousands(double n) {
    std::string text;
    bool printed = false;
    for (const int exponent : {9, 6, 3, 0}) {
        const double base = std::pow(10.0, exponent);
        if (exponent == 0) {
            text += fixed_two(n, printed ? 6 : 0);
        } else if (printed || n / base >= 1) {
            const std::uint64_t value = saturating_u64(n) / static_cast<std::uint64_t>(base);
            text += zero_filled(value, printed ? 3 : 0) + ",";
            printed = true;
        }
        n = std::fmod(n, base);
    }
    return text;
}

std::string bench_summary(const BenchMeasurement& measurement) {
    const BenchSummary& summary = measurement.summary;
    std::string text = group_thousands(summary.median);
    if (text.size() < 14) {
        text.insert(0, 14 - text.size(), ' ');
    }
    text += " ns/iter (+/- " + group_thousands(summary.max - summary.min) + ")";
    if (measurement.mb_per_second != 0) {
        text += " = " + std::to_string(measurement.mb_per_second) + " MB/s";
    }
    return text;
}

// Rounded half up on whole nanoseconds, so a duration never passes through a binary fraction.
std::string format_seconds(Duration duration, int decimals) {
    decimals = decimals < 0 ? 0 : (decimals > 9 ? 9 : decimals);
    std::uint64_t step = 1;
    for (int i = decimals; i < 9; ++i) {
        step *= 10;
    }
    const std::uint64_t nanos =
        duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
    const std::uint64_t units = (nanos + step / 2) / step;
    std::uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    if (decimals == 0) {
        return std::to_string(units) + "s";
    }
    return std::to_string(units / scale) + "." + zero_filled(units % scale, decimals) + "s";
}

}  // namespace kestro::runner
