// The run driver: channel, formatter, tally (and log file), the run loop, the summary.
#include <chrono>
#include <string>

#include "kestro/panic.hpp"
#include "runner/engine/run.hpp"
#include "runner/report/report.hpp"

namespace kestro::runner {

namespace {

// Every selected test case is counted exactly once unless the run stopped at a failure; a
// mismatch means the run loop lost or duplicated a completion.
void check_tally_invariant(const RunTally& tally) {
    const std::size_t counted = tally.passed + tally.failed + tally.ignored + tally.measured;
    if (counted != tally.total) {
        runtime::panic("internal error: the run loop reported " + std::to_string(counted) +
                       " results for " + std::to_string(tally.total) + " selected test cases (" +
                       std::to_string(tally.passed) + " passed, " + std::to_string(tally.failed) +
                       " failed, " + std::to_string(tally.ignored) + " ignored, " +
                       std::to_string(tally.measured) + " measured)");
    }
}

}  // namespace

runtime::IoResult<bool> run_console(const RunOptions& options, std::vector<TestCase> tests) {
    ConsoleOutput out = ConsoleOutput::open_stdout(false);
    const std::size_t width = name_width(tests);
    std::unique_ptr<ReportFormatter> formatter = make_run_formatter(options, std::move(out), width);

    RunTally tally;
    if (options.log_path) {
        auto log = LogFile::create(*options.log_path);
        if (!log) {
            return std::unexpected(log.error());
        }
        tally.log_file.emplace(std::move(*log));
    }
    tally.show_passing_output = options.show_passing_output;

    const auto start = std::chrono::steady_clock::now();
    const EventHandler handler = [&](const RunEvent& event) {
        return handle_run_event(event, *formatter, tally);
    };
    if (auto status = run_test_cases(options, std::move(tests), handler); !status) {
        return std::unexpected(status.error());
    }
    tally.elapsed = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
    if (!options.stop_on_first_failure) {
        check_tally_invariant(tally);
    }
    return formatter->on_run_finish(tally);
}

}  // namespace kestro::runner
