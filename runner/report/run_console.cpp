// The run driver: channel, formatters (the console's and the report files'), tally (and log
// file), the run loop, the summary.
#include <chrono>
#include <string>

#include "kestro/panic.hpp"
#include "runner/engine/interrupt.hpp"
#include "runner/engine/outcome.hpp"
#include "runner/engine/schedule.hpp"
#include "runner/report/crash_files.hpp"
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

// A report file's formatter is the one its format has on the console, writing into the file.
std::unique_ptr<ReportFormatter> make_file_formatter(const RunOptions& options, ReportFile& file,
                                                     std::size_t width) {
    RunOptions as_file = options;
    as_file.report_format = file.format();
    return make_run_formatter(as_file, file.output(), width);
}

// Finishes the files' documents after the console's, then renames each into place.
runtime::IoStatus finish_report_files(std::span<const std::unique_ptr<ReportFormatter>> formatters,
                                      std::span<ReportFile> files, const RunTally& tally,
                                      CrashFiles* crash_files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (crash_files != nullptr) {
            crash_files->finishing(i);
        }
        if (auto finished = formatters[i]->on_run_finish(tally); !finished) {
            return std::unexpected(std::move(finished.error()));
        }
        if (auto committed = files[i].commit(); !committed) {
            return committed;
        }
    }
    return {};
}

// Whatever the files can still take is written; then the process ends by the signal, so its
// status says what happened whether or not a file could be finished.
[[noreturn]] void finish_interrupted(const event::Interrupted& interrupted,
                                     std::span<const std::unique_ptr<ReportFormatter>> formatters,
                                     std::span<ReportFile> files, RunTally& tally,
                                     CrashFiles* crash_files) {
    std::vector<ReportFormatter*> file_formatters;
    for (const auto& formatter : formatters) {
        file_formatters.push_back(formatter.get());
    }
    bool handled = false;
    {
        const CrashSection section;
        handled = handle_run_event(interrupted, file_formatters, tally).has_value();
        if (crash_files != nullptr) {
            crash_files->on_event(interrupted);
        }
    }
    if (handled) {
        (void)finish_report_files(formatters, files, tally, crash_files);
    }
    end_by_signal(interrupted.signal);
}

}  // namespace

void finish_interrupted_before_run(const RunOptions& options, std::span<ReportFile> report_files,
                                   int signal) {
    std::vector<std::unique_ptr<ReportFormatter>> file_formatters;
    for (ReportFile& file : report_files) {
        file_formatters.push_back(make_file_formatter(options, file, 0));
    }
    // The documents start as a run of nothing would, so that each is whole.
    RunTally tally;
    std::vector<ReportFormatter*> formatters;
    for (const auto& formatter : file_formatters) {
        formatters.push_back(formatter.get());
    }
    (void)handle_run_event(event::Selected{0, std::nullopt}, formatters, tally);
    finish_interrupted(event::Interrupted{signal, {}}, file_formatters, report_files, tally,
                       nullptr);
}

runtime::IoResult<bool> run_console(const RunOptions& options, std::vector<TestCase> tests,
                                    std::vector<ReportFile> report_files) {
    auto batch = std::make_shared<EventBatch>();
    ConsoleOutput out = ConsoleOutput::open_stdout(batch);
    const std::size_t width = name_width(tests);
    std::unique_ptr<ReportFormatter> formatter = make_run_formatter(options, std::move(out), width);
    std::vector<std::unique_ptr<ReportFormatter>> file_formatters;
    std::vector<ReportFormatter*> formatters{formatter.get()};
    for (ReportFile& file : report_files) {
        file_formatters.push_back(make_file_formatter(options, file, width));
        formatters.push_back(file_formatters.back().get());
    }

    RunTally tally;
    if (options.log_path) {
        auto log = LogFile::create(*options.log_path);
        if (!log) {
            return std::unexpected(log.error());
        }
        tally.log_file.emplace(std::move(*log));
    }
    tally.show_passing_output = options.show_passing_output;
    // A crash of this process finishes the files from what their formatters kept.
    std::vector<const CrashDocument*> documents;
    for (const auto& file_formatter : file_formatters) {
        documents.push_back(dynamic_cast<const CrashDocument*>(file_formatter.get()));
    }
    CrashFiles crash_files(report_files, std::move(documents), tally);

    const auto start = std::chrono::steady_clock::now();
    // The console may stop where it was; the interrupted tests go to the report files alone.
    std::optional<event::Interrupted> interrupted;
    const EventHandler handler = [&](const RunEvent& event) -> runtime::IoStatus {
        if (const auto* notice = std::get_if<event::Interrupted>(&event)) {
            interrupted = *notice;
            return {};
        }
        batch->begin();
        runtime::IoStatus handled;
        {
            // The console's pieces are held by the batch: only the files are written inside.
            const CrashSection section;
            handled = handle_run_event(event, formatters, tally);
            crash_files.on_event(event);
        }
        // The console's pieces came first: their error is the one a direct write would have met.
        if (auto written = batch->end(); !written) {
            return written;
        }
        return handled;
    };
    if (auto status = run_test_cases(options, std::move(tests), handler); !status) {
        return std::unexpected(status.error());
    }
    tally.elapsed = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
    if (interrupted) {
        finish_interrupted(*interrupted, file_formatters, report_files, tally, &crash_files);
    }
    if (!options.stop_on_first_failure) {
        check_tally_invariant(tally);
    }
    const auto passed = formatter->on_run_finish(tally);
    if (!passed) {
        return passed;
    }
    if (auto status = finish_report_files(file_formatters, report_files, tally, &crash_files);
        !status) {
        return std::unexpected(std::move(status.error()));
    }
    return passed;
}

}  // namespace kestro::runner
