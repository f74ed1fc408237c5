// The list driver: the selected test cases, without running them. Standard output stays locked
// for the whole listing.
#include <string>

#include "runner/engine/select.hpp"
#include "runner/report/report.hpp"

namespace kestro::runner {

// Prints the selected test cases through the formatter of the chosen format and, when a log path
// is set, writes a line for each to the log file. A single tally collects the counts and owns the
// log until the function returns. The first error ends the listing and is returned, so
// on_discovery_finish runs only after every case was written.
runtime::IoStatus list_console(const RunOptions& options, std::vector<TestCase> tests) {
    std::unique_ptr<ReportFormatter> formatter =
        make_list_formatter(options, ConsoleOutput::open_stdout(true));

    DiscoveryTally tally;
    // The log is created before the formatter's first call, so a path that cannot be opened fails
    // before the listing starts.
    if (options.log_path) {
        auto log = LogFile::create(*options.log_path);
        if (!log) {
            return std::unexpected(log.error());
        }
        tally.log_file.emplace(std::move(*log));
    }

    if (auto status = formatter->on_discovery_start(); !status) {
        return status;
    }
    for (const TestCase& test_case : select_test_cases(options, std::move(tests))) {
        const bool benchmark = test_case.function.kind == TestFunction::Kind::Benchmark;
        const std::string_view kind_word = benchmark ? "benchmark" : "test";
        ++(benchmark ? tally.benchmarks : tally.tests);
        // An ignored case counts twice, under its kind and here.
        if (test_case.ignore) {
            ++tally.ignored;
        }
        if (auto status = formatter->on_test_discovered(test_case, kind_word); !status) {
            return status;
        }
        if (tally.log_file) {
            if (auto status = tally.log_file->write(std::string(kind_word) + " " +
                                                    test_case.name.text + "\n");
                !status) {
                return status;
            }
        }
    }
    return formatter->on_discovery_finish(tally);
}

}  // namespace kestro::runner
