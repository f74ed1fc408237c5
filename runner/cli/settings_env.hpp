// The environment settings that parsing and effective_thread_count read. Each function reads
// its variables through the lookup exactly once; a malformed value panics on the calling thread
// with the message users see in the fatal-error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/cli/options.hpp"

namespace kestro::runner {

// KESTRO_TEST_NOCAPTURE: set to anything but "0" turns capture off.
bool capture_off_from_environment(const EnvironmentLookup& environment);

// KESTRO_TEST_SHUFFLE: set to anything but "0" shuffles.
bool shuffle_from_environment(const EnvironmentLookup& environment);

// KESTRO_TEST_SHUFFLE_SEED: an unsigned 64-bit number, when set.
std::optional<std::uint64_t> seed_from_environment(const EnvironmentLookup& environment);

// KESTRO_TEST_THREADS: a number of at least 1, when set.
std::optional<std::size_t> thread_count_from_environment(const EnvironmentLookup& environment);

// KESTRO_TEST_ISOLATION: true for "process", false for "thread" or unset.
bool process_isolation_from_environment(const EnvironmentLookup& environment);

// KESTRO_TEST_TIMEOUT: a positive decimal number of seconds ("2", "0.25"), when set.
std::optional<TestTimeout> timeout_from_environment(const EnvironmentLookup& environment);
// KESTRO_TEST_CAPTURE_LIMIT: a positive number of bytes, else "{} is `{}`, should be a positive
// integer." (a panic).
std::optional<std::size_t> capture_limit_from_environment(const EnvironmentLookup& environment);

// "WARN_MS,CRITICAL_MS" from the variable, or the defaults when it is unset.
TimeLimits time_limits_from_environment(const EnvironmentLookup& environment,
                                        std::string_view variable, TimeLimits defaults);

}  // namespace kestro::runner
