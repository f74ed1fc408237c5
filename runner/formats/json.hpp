// The JSON event stream: one object per line, one line per event, each line built in memory and
// written whole with one emit_text. Streaming: nothing is kept between operations. Every text
// value (names, messages, paths, captured output) goes through utf8_lossy before escaping, so
// each line is well-formed UTF-8 that any JSON parser accepts.
//
// Also the value encodings both machine-readable reports share: JSON string escaping, doubles as
// the shortest round-trip text in positional notation, and durations in seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/report/crash_files.hpp"
#include "runner/report/report.hpp"

namespace kestro::runner {

class JsonReport final : public ReportFormatter, public CrashDocument {
  public:
    explicit JsonReport(ConsoleOutput out);
    runtime::IoStatus on_discovery_start() override;
    runtime::IoStatus on_test_discovered(const TestCase& test_case,
                                         std::string_view kind_word) override;
    runtime::IoStatus on_discovery_finish(const DiscoveryTally& tally) override;
    runtime::IoStatus on_run_start(std::size_t test_count,
                                   std::optional<std::uint64_t> shuffle_seed) override;
    runtime::IoStatus on_test_start(const TestCase& test_case) override;
    runtime::IoStatus on_running_long(const TestCase& test_case) override;
    runtime::IoStatus on_test_finished(const TestCase& test_case, const TestOutcome& outcome,
                                       std::optional<Duration> exec_time,
                                       std::string_view captured_output,
                                       const RunTally& tally) override;
    runtime::IoResult<bool> on_run_finish(const RunTally& tally) override;
    // The stream is whole up to its last event: the tests still running as failed, then the
    // final event, failed.
    void write_crash(CrashOut& out, const CrashScene& scene) const noexcept override;

  private:
    // Appends the line feed and hands the whole line to the channel in one write.
    runtime::IoStatus write_line(std::string line);

    ConsoleOutput out_;
    RunClock::time_point run_start_ = RunClock::now();
};

// Escapes byte by byte: \b \t \n \f \r \" \\, \u00xx for the other bytes below 0x20 and for
// 0x7F; every other byte, 0x80 and up included, passes unchanged.
std::string escape_json_text(std::string_view text);

// The shortest decimal text that reads back as the same double, never with an exponent, and
// without a decimal point for whole values: 0.1, 2, 1000000000000000000000, 0.000123456.
// NaN and the infinities, which JSON cannot spell, give "null".
std::string format_json_double(double value);

// A duration as whole seconds and the nanoseconds below one second (negative clamps to zero).
struct SplitDuration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};
SplitDuration split_duration(Duration duration);

// Seconds as a double (whole seconds plus nanoseconds / 1e9) through format_json_double.
std::string format_seconds_double(SplitDuration duration);
std::string format_duration_seconds(Duration duration);

}  // namespace kestro::runner
