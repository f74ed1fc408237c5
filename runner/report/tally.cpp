// The event handler of the run driver: the log line, the formatter call with the tally as it
// stood, then the tally update.
#include <string>
#include <variant>

#include "runner/overloaded.hpp"
#include "runner/report/report.hpp"
#include "runtime/io/held_output.hpp"

namespace kestro::runner {

namespace {

// The outcome as the log words it; write_log_line puts the test's name after it. A failure message
// or a reason for ignoring is added unaltered, so a message with line breaks spreads its entry
// over several lines of the log.
std::string status_text(const TestCase& test_case, const TestOutcome& outcome) {
    return std::visit(
        Overloaded{
            [](const outcome::Ok&) -> std::string { return "ok"; },
            [](const outcome::Failed&) -> std::string { return "failed"; },
            [](const outcome::FailedWithMessage& failed) { return "failed: " + failed.message; },
            [&](const outcome::Ignored&) -> std::string {
                if (test_case.ignore_message) {
                    return "ignored: " + *test_case.ignore_message;
                }
                return "ignored";
            },
            [](const outcome::Bench& bench) { return bench_summary(bench.measurement); },
            [](const outcome::TimedFail&) -> std::string { return "failed (time limit exceeded)"; },
        },
        outcome);
}

// Builds the line from up to three writes and stops at the first that fails, so an error can leave
// a partial line behind. A passing test `a::b` without a measured time gives `ok a::b`.
runtime::IoStatus write_log_line(LogFile& log, const TestCompletion& completion) {
    if (auto status = log.write(status_text(completion.test_case, completion.outcome) + " " +
                                completion.test_case.name.text);
        !status) {
        return status;
    }
    if (completion.exec_time) {
        if (auto status = log.write(" <" + format_seconds(*completion.exec_time, 3) + ">");
            !status) {
            return status;
        }
    }
    return log.write("\n");
}

// A passing test case's output is kept only when the report shows it at the end
// (--show-output): the output of the others is released as soon as the formatters have had it.
void count_completion(RunTally& tally, const TestCompletion& completion) {
    // True for Ok alone: failed, ignored and timed-out cases keep their output whatever
    // show_passing_output says.
    const bool passed = std::holds_alternative<outcome::Ok>(completion.outcome);
    TallyEntry entry{completion.test_case, passed && !tally.show_passing_output
                                               ? std::string()
                                               : completion.captured_output};
    // Each outcome raises exactly one of passed, failed, ignored and measured.
    // check_tally_invariant relies on this when it compares their sum with the total, so a new
    // outcome must raise one of them too. A benchmark is only counted, and its entry is dropped.
    std::visit(Overloaded{
                   [&](const outcome::Ok&) {
                       ++tally.passed;
                       tally.successes.push_back(std::move(entry));
                   },
                   [&](const outcome::Failed&) {
                       ++tally.failed;
                       tally.failures.push_back(std::move(entry));
                   },
                   [&](const outcome::FailedWithMessage& failed) {
                       ++tally.failed;
                       // The message joins the stored output only here, after the formatters have
                       // had the captured text without it. Output `x\n` with message `boom` is
                       // stored as `x\nnote: boom`.
                       entry.output += "note: " + failed.message;
                       tally.failures.push_back(std::move(entry));
                   },
                   [&](const outcome::Ignored&) {
                       ++tally.ignored;
                       tally.ignores.push_back(std::move(entry));
                   },
                   [&](const outcome::Bench&) { ++tally.measured; },
                   [&](const outcome::TimedFail&) {
                       // Counted with the other failures but listed apart, so `failed` can exceed
                       // the size of `failures`: two plain failures and one timeout give 3 and 2.
                       ++tally.failed;
                       tally.time_limit_failures.push_back(std::move(entry));
                   },
               },
               completion.outcome);
}

}  // namespace

runtime::IoStatus handle_run_event(const RunEvent& event, ReportFormatter& formatter,
                                   RunTally& tally) {
    // The one-element array lives until the call returns, which is as long as the span over it is
    // used.
    ReportFormatter* const formatters[] = {&formatter};
    return handle_run_event(event, formatters, tally);
}

runtime::IoStatus handle_run_event(const RunEvent& event,
                                   std::span<ReportFormatter* const> formatters, RunTally& tally) {
    // Calls the formatters in the span's order and stops at the first error. Those before it have
    // already handled the event, and those after it never get it.
    const auto each = [&](const auto& call) -> runtime::IoStatus {
        for (ReportFormatter* formatter : formatters) {
            if (auto status = call(*formatter); !status) {
                return status;
            }
        }
        return {};
    };
    return std::visit(
        Overloaded{
            [&](const event::FilteredOut& filtered) -> runtime::IoStatus {
                // No formatter is called for this event; the count is only kept in the tally.
                tally.filtered_out = filtered.count;
                return {};
            },
            [&](const event::Selected& selected) -> runtime::IoStatus {
                // The number that the completions must add up to at the end of a run that does not
                // stop at the first failure.
                tally.total = selected.count;
                return each([&](ReportFormatter& formatter) {
                    return formatter.on_run_start(selected.count, selected.shuffle_seed);
                });
            },
            [&](const event::Started& started) -> runtime::IoStatus {
                return each([&](ReportFormatter& formatter) {
                    return formatter.on_test_start(started.test_case);
                });
            },
            [&](const event::RunningLong& running) -> runtime::IoStatus {
                // What a test that seems stuck has printed without capture is the first thing
                // its reader needs: it goes out now rather than when the run ends.
                runtime::flush_every_threads_held_output();
                return each([&](ReportFormatter& formatter) {
                    return formatter.on_running_long(running.test_case);
                });
            },
            [&](const event::Completed& completed) -> runtime::IoStatus {
                const TestCompletion& completion = completed.completion;
                // The log comes first: if its write fails, the formatters do not get this
                // completion and it is not counted.
                if (tally.log_file) {
                    if (auto status = write_log_line(*tally.log_file, completion); !status) {
                        return status;
                    }
                }
                if (auto status = each([&](ReportFormatter& formatter) {
                        // Each formatter gets the span just before the result it belongs to, and
                        // then the next formatter gets both.
                        formatter.on_test_span(completion.span);
                        return formatter.on_test_finished(completion.test_case, completion.outcome,
                                                          completion.exec_time,
                                                          completion.captured_output, tally);
                    });
                    !status) {
                    return status;
                }
                // Counting follows the formatters, so the tally they are given leaves out the test
                // being reported: at the third completion its counters add up to 2. A formatter
                // that needs the current position must add one.
                count_completion(tally, completion);
                return {};
            },
            [&](const event::Interrupted& interrupted) -> runtime::IoStatus {
                // Tests cut off by the signal take the same path as finished ones: log line,
                // formatters, count. An empty list succeeds without doing anything. An error
                // leaves the remaining tests unreported, and finish_interrupted then skips
                // finishing the report files.
                for (const TestCompletion& completion : interrupted.running) {
                    if (auto status =
                            handle_run_event(event::Completed{completion}, formatters, tally);
                        !status) {
                        return status;
                    }
                }
                return {};
            },
        },
        event);
}

}  // namespace kestro::runner
