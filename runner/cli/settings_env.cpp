/*
 * Turns the text of environment variables into typed settings for the runner. Each public function
 * asks the lookup once for its variable; an unset one gives false, nothing or the caller's
 * default, while text that a parser refuses ends in a panic. Durations go through the file's own
 * helpers, which saturate at the largest nanosecond count instead of overflowing. The functions
 * share no state and can be called in any order.
 */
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
    // The cast truncates, giving 9,223,372,036,854 ms, so converting any count up to this bound
    // back to nanoseconds still fits.
    constexpr auto max_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max())
            .count());
    if (ms > max_ms) {
        return std::chrono::nanoseconds::max();
    }
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

// Parses one half of a warn and critical pair; the panic quotes only that half, not the variable's
// whole value.
std::uint64_t duration_part(std::string_view variable, std::string_view part) {
    const auto value = parse_number(part, max_u64);
    if (!value) {
        runtime::panic(fill("Duration value in variable {} is expected to be a number, but got {}",
                            variable, part));
    }
    return *value;
}

// Empty text is refused, which is why parse_seconds accepts neither ".5" nor "5.".
bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "SECONDS" or "SECONDS.FRACTION" in nanoseconds, saturating far beyond any run's length;
// nothing when the text is not of that form. Digits past the ninth decimal are dropped.
std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view text) {
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (!all_digits(whole) || (dot != std::string_view::npos && !all_digits(fraction))) {
        return std::nullopt;
    }
    constexpr std::uint64_t max_seconds = 9'000'000'000;  // about 285 years
    const auto seconds = parse_number(whole, max_u64);
    // The text is known to be digits here, so a failed parse is taken as a number too large and
    // saturates too. Below the bound, seconds times 1,000,000,000 stays under 9.0e18, and the
    // fraction adds less than one second, so the signed 64-bit sum cannot overflow.
    if (!seconds || *seconds >= max_seconds) {
        return std::chrono::nanoseconds::max();
    }
    std::int64_t nanos = static_cast<std::int64_t>(*seconds) * 1'000'000'000;
    std::int64_t scale = 100'000'000;
    // Each digit is worth a tenth of the one before: "0.25" adds 200,000,000 and then 50,000,000.
    // After the ninth digit the scale divides down to 0 and ends the loop.
    for (std::size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10) {
        nanos += (fraction[i] - '0') * scale;
    }
    return std::chrono::nanoseconds(nanos);
}

}  // namespace

// The match is exact: an empty or capitalised value panics rather than falling back to threads.
bool process_isolation_from_environment(const EnvironmentLookup& environment) {
    const auto value = environment(env_test_isolation);
    if (!value || *value == "thread") {
        return false;
    }
    if (*value == "process") {
        return true;
    }
    runtime::panic(
        fill("{} is `{}`, should be `thread` or `process`.", env_test_isolation, *value));
}

std::optional<TestTimeout> timeout_from_environment(const EnvironmentLookup& environment) {
    const auto value = environment(env_test_timeout);
    if (!value) {
        return std::nullopt;
    }
    const auto limit = parse_seconds(*value);
    // Unreadable text and a zero result meet here; "0.0" holds no nonzero digit and panics, while
    // a tiny positive value is raised to one nanosecond. The user's own text is kept beside the
    // limit.
    if (!limit || limit->count() == 0) {
        // A limit below a nanosecond with digits in it (0.0000000001) is still positive.
        if (!limit || value->find_first_of("123456789") == std::string::npos) {
            runtime::panic(fill("{} is `{}`, should be a positive number of seconds.",
                                env_test_timeout, *value));
        }
        return TestTimeout{std::chrono::nanoseconds(1), *value};
    }
    return TestTimeout{*limit, *value};
}

// An empty value differs from "0", so it turns capture off as well.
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
    // Zero is a valid seed, unlike the counts read through positive_integer.
    const auto seed = parse_number(*value, max_u64);
    if (!seed) {
        runtime::panic(fill("{} is `{}`, should be a number.", env_shuffle_seed, *value));
    }
    return *seed;
}

namespace {
std::optional<std::size_t> positive_integer(const EnvironmentLookup& environment,
                                            std::string_view variable) {
    const auto value = environment(variable);
    if (!value) {
        return std::nullopt;
    }
    // Bounding the parse by the range of size_t keeps the cast below from cutting the number
    // short.
    const auto count = parse_number(*value, std::numeric_limits<std::size_t>::max());
    if (!count || *count == 0) {
        runtime::panic(fill("{} is `{}`, should be a positive integer.", variable, *value));
    }
    return static_cast<std::size_t>(*count);
}
}  // namespace

std::optional<std::size_t> thread_count_from_environment(const EnvironmentLookup& environment) {
    return positive_integer(environment, env_thread_count);
}

std::optional<std::size_t> capture_limit_from_environment(const EnvironmentLookup& environment) {
    return positive_integer(environment, env_capture_limit);
}

TimeLimits time_limits_from_environment(const EnvironmentLookup& environment,
                                        std::string_view variable, TimeLimits defaults) {
    const auto value = environment(variable);
    if (!value) {
        return defaults;
    }
    // Splits at the first comma, so a further comma stays in the critical part.
    const auto comma = value->find(',');
    if (comma == std::string::npos) {
        runtime::panic(
            fill("Duration variable {} expected to have 2 numbers separated by comma, but got {}",
                 variable, *value));
    }
    // A view into `value`, which must stay alive while the two parts are parsed.
    const std::string_view text = *value;
    const std::uint64_t warn = duration_part(variable, text.substr(0, comma));
    const std::uint64_t critical = duration_part(variable, text.substr(comma + 1));
    // Compared in raw milliseconds, before saturation could make two different limits equal. Equal
    // limits such as "500,500" are accepted.
    if (warn > critical) {
        runtime::panic("Test execution warn time should be less or equal to the critical time");
    }
    return TimeLimits{from_milliseconds(warn), from_milliseconds(critical)};
}

}  // namespace kestro::runner
