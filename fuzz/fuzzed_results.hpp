// Builds test cases, outcomes and captured output from fuzz input, for the report targets.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <string>

#include "runner/engine/outcome.hpp"

namespace kestro::fuzzing {

// Fields are drawn independently, so combinations a real run would not produce occur too, such as
// an end line before the start line. Once the input is used up, strings are empty and flags false.
inline runner::TestCase fuzzed_test_case(FuzzedDataProvider& in) {
    runner::TestCase test;
    test.name.text = in.ConsumeRandomLengthString(64);
    test.ignore = in.ConsumeBool();
    // Independent of the ignore flag, so a test that is not ignored may carry a message.
    if (in.ConsumeBool()) {
        test.ignore_message = in.ConsumeRandomLengthString(32);
    }
    test.source_path = in.ConsumeRandomLengthString(32);
    test.start_line = in.ConsumeIntegral<std::size_t>();
    test.start_col = in.ConsumeIntegral<std::size_t>();
    test.end_line = in.ConsumeIntegral<std::size_t>();
    test.end_col = in.ConsumeIntegral<std::size_t>();
    // The cast checks nothing, so the range 0 to 3 has to follow the enumerators of TestKind.
    test.kind = static_cast<runner::TestKind>(in.ConsumeIntegralInRange(0, 3));
    test.function.kind =
        in.ConsumeBool() ? runner::TestFunction::Kind::Benchmark : runner::TestFunction::Kind::Test;
    return test;
}

// An exhausted input selects 0 and so gives Ok.
inline runner::TestOutcome fuzzed_outcome(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
            return runner::outcome::Ok{};
        case 1:
            return runner::outcome::Failed{};
        case 2:
            return runner::outcome::FailedWithMessage{in.ConsumeRandomLengthString(64)};
        case 3:
            return runner::outcome::Ignored{};
        case 4: {
            runner::BenchMeasurement m;
            // The figures are finite but may be negative, and min may exceed max. Summary fields
            // not set here stay 0.
            m.summary.sum = in.ConsumeFloatingPoint<double>();
            m.summary.min = in.ConsumeFloatingPoint<double>();
            m.summary.max = in.ConsumeFloatingPoint<double>();
            m.summary.median = in.ConsumeFloatingPoint<double>();
            m.mb_per_second = in.ConsumeIntegral<std::size_t>();
            return runner::outcome::Bench{m};
        }
        default:
            return runner::outcome::TimedFail{};
    }
}

inline std::optional<runner::Duration> fuzzed_duration(FuzzedDataProvider& in) {
    if (!in.ConsumeBool()) {
        return std::nullopt;
    }
    // Starts at 0, so durations are never negative.
    return runner::Duration(in.ConsumeIntegralInRange<std::int64_t>(0, INT64_MAX));
}

}  // namespace kestro::fuzzing
