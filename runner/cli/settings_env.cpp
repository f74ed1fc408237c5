#include "runner/cli/settings_env.hpp"

#include <chrono>
#include <limits>
#include <string>

#include "kestro/panic.hpp"
#include "runner/cli/option_numbers.hpp"
#include "runner/cli/option_text.hpp"

namespace kestro::runner {
namespace {

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// The milliseconds may be any unsigned 64-bit value, but a duration holds only about 292 years
// of nanoseconds; a longer limit is never reached, so it saturates rather than wrapping into a
// negative (always exceeded) limit.
std::chrono::nanoseconds from_milliseconds(std::uint64_t ms) {
    constexpr auto max_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max())
            .count());
    if (ms > max_ms) {
        return std::chrono::nanoseconds::max();
    }
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

std::uint64_t duration_part(std::string_view variable, std::string_view part) {
    const auto value = parse_number(part, max_u64);
    if (!value) {
        runtime::panic(fill("Duration value in variable {} is expected to be a number, but got {}",
                            variable, part));
    }
    return *value;
}

}  // namespace

bool capture_off_from_environment(const EnvironmentLookup& environment) {
    const auto value = environment(env_no_capture);
    return value && *value != "0";
}

bool shuffle_from_environment(const EnvironmentLookup& environment) {
    const auto value = environment(env_shuffle);
    return value && *value != "0";
}

std::optional<std::uint64_t> seed_from_environment(const EnvironmentLookup& environment) {
    const auto value = environment(env_shuffle_seed);
    if (!value) {
        return std::nullopt;
    }
    const auto seed = parse_number(*value, max_u64);
    if (!seed) {
        runtime::panic(fill("{} is `{}`, should be a number.", env_shuffle_seed, *value));
    }
    return *seed;
}

std::optional<std::size_t> thread_count_from_environment(const EnvironmentLookup& environment) {
    const auto value = environment(env_thread_count);
    if (!value) {
        return std::nullopt;
    }
    const auto count = parse_number(*value, std::numeric_limits<std::size_t>::max());
    if (!count || *count == 0) {
        runtime::panic(fill("{} is `{}`, should be a positive integer.", env_thread_count, *value));
    }
    return static_cast<std::size_t>(*count);
}

TimeLimits time_limits_from_environment(const EnvironmentLookup& environment,
                                        std::string_view variable, TimeLimits defaults) {
    const auto value = environment(variable);
    if (!value) {
        return defaults;
    }
    const auto comma = value->find(',');
    if (comma == std::string::npos) {
        runtime::panic(
            fill("Duration variable {} expected to have 2 numbers separated by comma, but got {}",
                 variable, *value));
    }
    const std::string_view text = *value;
    const std::uint64_t warn = duration_part(variable, text.substr(0, comma));
    const std::uint64_t critical = duration_part(variable, text.substr(comma + 1));
    if (warn > critical) {
        runtime::panic("Test execution warn time should be less or equal to the critical time");
    }
    return TimeLimits{from_milliseconds(warn), from_milliseconds(critical)};
}

}  // namespace kestro::runner
