// Doubles in the machine-readable reports: the shortest round-trip digits, laid out positionally.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "runner/formats/json.hpp"

namespace kestro::runner {

std::string format_json_double(double value) {
    // JSON has no spelling for NaN or the infinities; null keeps the line parseable and says
    // "no value" (a benchmark that took no samples is the only source of one).
    if (!std::isfinite(value)) {
        return "null";
    }
    // The scientific form of the shortest round trip gives the significant digits and the
    // decimal exponent separately: "d.ddde±x".
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc{}) {
        return "null";
    }
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));

    std::string result;
    std::size_t pos = 0;
    if (scientific[pos] == '-') {
        result.push_back('-');
        ++pos;
    }
    const std::size_t e_pos = scientific.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e_pos; ++i) {
        if (scientific[i] != '.') {
            digits.push_back(scientific[i]);
        }
    }
    int exponent = 0;
    std::from_chars(scientific.data() + e_pos + 1 + (scientific[e_pos + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);

    // The value is 0.digits times ten to the power of `point`.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    if (point <= 0) {
        result += "0.";
        result.append(static_cast<std::size_t>(-point), '0');
        result += digits;
    } else if (point >= count) {
        result += digits;
        result.append(static_cast<std::size_t>(point - count), '0');
    } else {
        result.append(digits, 0, static_cast<std::size_t>(point));
        result.push_back('.');
        result.append(digits, static_cast<std::size_t>(point));
    }
    return result;
}

SplitDuration split_duration(Duration duration) {
    // Execution times come from a monotonic clock and cannot be negative; clamp all the same,
    // since an unsigned figure is what both reports write.
    const auto count = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
    return {count / 1'000'000'000u, static_cast<std::uint32_t>(count % 1'000'000'000u)};
}

std::string format_seconds_double(SplitDuration duration) {
    return format_json_double(static_cast<double>(duration.seconds) +
                              static_cast<double>(duration.nanoseconds) / 1e9);
}

std::string format_duration_seconds(Duration duration) {
    return format_seconds_double(split_duration(duration));
}

}  // namespace kestro::runner
