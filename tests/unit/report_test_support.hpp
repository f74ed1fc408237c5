// Helpers of the report tests: a channel that records what the formats write, a readable fake
// terminal description, and test cases and completions built in one line.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runner/report/console.hpp"
#include "runner/report/report.hpp"

namespace kestro::runner::test_support {

// Everything written, and each piece separately. After `fail_after` pieces every write fails
// with a broken pipe.
struct Recording {
    std::string text;
    std::vector<std::string> pieces;
    std::size_t fail_after = static_cast<std::size_t>(-1);
};

inline ConsoleOutput recording_output(
    const std::shared_ptr<Recording>& recording,
    std::optional<runtime::TerminalDescription> terminal = std::nullopt) {
    return ConsoleOutput::to_writer(
        [recording](std::string_view piece) -> runtime::IoStatus {
            if (recording->pieces.size() >= recording->fail_after) {
                return std::unexpected(
                    runtime::IoError{runtime::IoErrorKind::BrokenPipe, 32, "Broken pipe"});
            }
            recording->pieces.emplace_back(piece);
            recording->text += piece;
            return {};
        },
        std::move(terminal));
}

// Colour sequences that read well in expected texts: "<2>ok</>".
inline runtime::TerminalDescription fake_terminal() {
    runtime::TerminalDescription description;
    description.colors = 8;
    description.setaf = "<%p1%d>";
    description.setab = "[%p1%d]";
    description.sgr0 = "</>";
    return description;
}

inline TestCase test_named(std::string name) {
    TestCase test_case;
    test_case.name.text = std::move(name);
    test_case.source_path = "tests/unit/report.cpp";
    return test_case;
}

inline TestCase benchmark_named(std::string name) {
    TestCase test_case = test_named(std::move(name));
    test_case.function.kind = TestFunction::Kind::Benchmark;
    test_case.name.alignment = NameAlignment::PadRight;
    return test_case;
}

inline TestCase ignored_named(std::string name, std::optional<std::string> message) {
    TestCase test_case = test_named(std::move(name));
    test_case.ignore = true;
    test_case.ignore_message = std::move(message);
    return test_case;
}

inline RunEvent completed(TestCase test_case, TestOutcome outcome, std::string output = "",
                          std::optional<Duration> exec_time = std::nullopt) {
    TestCompletion completion;
    completion.test_case = std::move(test_case);
    completion.outcome = std::move(outcome);
    completion.captured_output = std::move(output);
    completion.exec_time = exec_time;
    return event::Completed{std::move(completion)};
}

inline BenchMeasurement measurement(double median, double min, double max,
                                    std::size_t mb_per_second = 0) {
    BenchMeasurement m;
    m.summary.median = median;
    m.summary.min = min;
    m.summary.max = max;
    m.mb_per_second = mb_per_second;
    return m;
}

// Drives a formatter through the run driver's event handler, as run_console does.
struct DrivenRun {
    ReportFormatter& formatter;
    RunTally tally;

    void start(std::size_t count, std::optional<std::uint64_t> seed = std::nullopt,
               std::size_t filtered_out = 0) {
        ASSERT_TRUE(handle_run_event(event::FilteredOut{filtered_out}, formatter, tally));
        ASSERT_TRUE(handle_run_event(event::Selected{count, seed}, formatter, tally));
    }
    // Started then Completed, as a run on one thread delivers them.
    void result(TestCase test_case, TestOutcome outcome, std::string output = "",
                std::optional<Duration> exec_time = std::nullopt) {
        ASSERT_TRUE(handle_run_event(event::Started{test_case}, formatter, tally));
        ASSERT_TRUE(handle_run_event(
            completed(std::move(test_case), std::move(outcome), std::move(output), exec_time),
            formatter, tally));
    }
    runtime::IoResult<bool> finish() {
        tally.elapsed = std::chrono::milliseconds(1234);
        return formatter.on_run_finish(tally);
    }
};

}  // namespace kestro::runner::test_support
