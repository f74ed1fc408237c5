// The report interface shared by the formats, the tallies, and the two console drivers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/cli/options.hpp"
#include "runner/engine/outcome.hpp"
#include "runner/report/console.hpp"
#include "runner/report/log_file.hpp"
#include "runner/report/report_file.hpp"
#include "runtime/io/io.hpp"

namespace kestro::runner {

struct TallyEntry {
    TestCase test_case;
    std::string output;
};

struct RunTally {
    std::optional<LogFile> log_file;
    std::size_t total = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t filtered_out = 0;
    std::size_t measured = 0;
    std::optional<Duration> elapsed;
    std::vector<TallyEntry> failures;
    std::vector<TallyEntry> successes;
    std::vector<TallyEntry> ignores;
    std::vector<TallyEntry> time_limit_failures;
    bool show_passing_output = false;
};

struct DiscoveryTally {
    std::optional<LogFile> log_file;
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
};

// One report format. Every operation has a no-op default, so a format overrides only what it
// writes. The drivers call the operations from their own thread, in the order they are declared
// here: a listing calls the first three, a run the others. Every argument lives only for the
// call (test cases, outcomes, captured output and tallies belong to the drivers), so a format
// that keeps anything copies it, as the JUnit format does with each result.
class ReportFormatter {
  public:
    virtual ~ReportFormatter() = default;

    // List mode: before the first listed test case.
    virtual runtime::IoStatus on_discovery_start() { return {}; }
    // For each selected test case, in table order; `kind_word` is "test" or "benchmark".
    virtual runtime::IoStatus on_test_discovered(const TestCase& /*test_case*/,
                                                 std::string_view /*kind_word*/) {
        return {};
    }
    // After the last one, with the counts.
    virtual runtime::IoStatus on_discovery_finish(const DiscoveryTally& /*tally*/) { return {}; }

    // Run mode: once the selection is known, before any test case starts.
    virtual runtime::IoStatus on_run_start(std::size_t /*test_count*/,
                                           std::optional<std::uint64_t> /*shuffle_seed*/) {
        return {};
    }
    // When a test case starts.
    virtual runtime::IoStatus on_test_start(const TestCase& /*test_case*/) { return {}; }
    // When a test case is still running after the long-running interval (60 seconds; the
    // "has been running for over 60 seconds" notice), at most once per test case.
    virtual runtime::IoStatus on_running_long(const TestCase& /*test_case*/) { return {}; }
    // When a test case has ended, just before its on_test_finished: where and when it ran (its
    // slot, its start and end). Only a timeline needs it.
    virtual void on_test_span(const TestSpan& /*span*/) {}
    // When a test case has ended, in completion order. The tally does not count this result yet.
    virtual runtime::IoStatus on_test_finished(const TestCase& /*test_case*/,
                                               const TestOutcome& /*outcome*/,
                                               std::optional<Duration> /*exec_time*/,
                                               std::string_view /*captured_output*/,
                                               const RunTally& /*tally*/) {
        return {};
    }
    // Once, after the last result. Returns the run's success flag: by default, that no test case
    // failed.
    virtual runtime::IoResult<bool> on_run_finish(const RunTally& tally) {
        return tally.failed == 0;
    }
};

// The formatter for a mode and format, by the format table (formatter_table.hpp).
std::unique_ptr<ReportFormatter> make_run_formatter(const RunOptions& options, ConsoleOutput out,
                                                    std::size_t name_width);
std::unique_ptr<ReportFormatter> make_list_formatter(const RunOptions& options, ConsoleOutput out);

// The longest name among the Benchmark functions of the table, in bytes (0 when none).
std::size_t name_width(std::span<const TestCase> tests);

// The run with the console report and, fed by the same events, a formatter per report file; the
// files are committed once their documents are whole.
runtime::IoResult<bool> run_console(const RunOptions& options, std::vector<TestCase> tests,
                                    std::vector<ReportFile> report_files = {});
runtime::IoStatus list_console(const RunOptions& options, std::vector<TestCase> tests);
// A signal before the run started (in a global set-up): the files get the document of a run
// interrupted before any test, are committed, and the process ends by the signal.
[[noreturn]] void finish_interrupted_before_run(const RunOptions& options,
                                                std::span<ReportFile> report_files, int signal);

// The event handling of run_console, separate so tests can drive it: log line, on_test_finished
// with the tally as it stood, tally update.
runtime::IoStatus handle_run_event(const RunEvent& event, ReportFormatter& formatter,
                                   RunTally& tally);
// The same for the console formatter and the report files' formatters, each called in turn, so
// that every formatter sees the same events and the same tally.
runtime::IoStatus handle_run_event(const RunEvent& event,
                                   std::span<ReportFormatter* const> formatters, RunTally& tally);

// "{:>14} ns/iter (+/- {})" and, with a throughput, " = {} MB/s".
std::string bench_summary(const BenchMeasurement& measurement);
std::string group_thousands(double n);

// Seconds with `decimals` digits after the point, then "s": 0.012s.
std::string format_seconds(Duration duration, int decimals);

}  // namespace kestro::runner
