// One line per test case. With one test thread the name goes out before the test runs and the
// status word completes the line; with several, the whole line is written at completion so that
// lines of concurrent test cases never mix.
#include "runner/formats/pretty.hpp"

#include <string>
#include <variant>

#include "runner/formats/console_text.hpp"

namespace kestro::runner {

namespace {

// Turns the events of a test run into readable console text. A finished case gets its name, a
// status word, benchmark figures if it has them and, when timing is on, the elapsed time; the end
// of the run adds result sections and a summary. The name is written either at the start or at the
// finish of a case, and both methods take that choice from the same flag. Output goes out piece by
// piece, and the first failed write ends the method and is returned.
struct StatusWord {
    std::string text;
    Color color;
};

// Picks the word by the alternative the outcome holds. Alternatives not tested for here end in the
// plain red FAILED, so a newly added outcome is shown as a failure until it gets a branch.
StatusWord status_word(const TestCase& test_case, const TestOutcome& outcome) {
    if (std::holds_alternative<outcome::Ok>(outcome)) {
        return {"ok", Color::Green};
    }
    if (std::holds_alternative<outcome::TimedFail>(outcome)) {
        return {"FAILED (time limit exceeded)", Color::Red};
    }
    if (std::holds_alternative<outcome::Ignored>(outcome)) {
        // The message is optional, so it is dereferenced only after this check; a message of
        // "slow" gives "ignored, slow".
        if (test_case.ignore_message) {
            return {"ignored, " + *test_case.ignore_message, Color::Yellow};
        }
        return {"ignored", Color::Yellow};
    }
    if (std::holds_alternative<outcome::Bench>(outcome)) {
        return {"bench", Color::Cyan};
    }
    return {"FAILED", Color::Red};
}

}  // namespace

PrettyReport::PrettyReport(ConsoleOutput out, bool color, std::size_t name_width,
                           bool multithreaded, std::optional<TimingOptions> timing)
    : out_(std::move(out)),
      color_(color),
      name_width_(name_width),
      multithreaded_(multithreaded),
      timing_(std::move(timing)) {}

runtime::IoStatus PrettyReport::on_test_discovered(const TestCase& test_case,
                                                   std::string_view kind_word) {
    return console_text::write_discovered(out_, test_case, kind_word);
}

runtime::IoStatus PrettyReport::on_discovery_finish(const DiscoveryTally& tally) {
    // Only a count of exactly 1 takes the singular, so 0 gives "0 tests".
    const auto counted = [](std::size_t count, std::string_view word) {
        return count == 1 ? "1 " + std::string(word)
                          : std::to_string(count) + " " + std::string(word) + "s";
    };
    // The leading line break sets the totals apart from the names above and is left out when both
    // counts are 0. 2 tests and 1 benchmark give a blank line, then "2 tests, 1 benchmark".
    std::string text = tally.tests + tally.benchmarks != 0 ? "\n" : "";
    text += counted(tally.tests, "test") + ", " + counted(tally.benchmarks, "benchmark") + "\n";
    return out_.emit_text(text);
}

runtime::IoStatus PrettyReport::on_run_start(std::size_t test_count,
                                             std::optional<std::uint64_t> shuffle_seed) {
    return console_text::write_run_start(out_, test_count, shuffle_seed);
}

runtime::IoStatus PrettyReport::on_test_start(const TestCase& test_case) {
    // A name written now could be followed by the output of another case before this one finishes.
    if (multithreaded_) {
        return {};
    }
    return console_text::write_test_name(out_, test_case, name_width_);
}

runtime::IoStatus PrettyReport::on_running_long(const TestCase& test_case) {
    return console_text::write_running_long(out_, test_case);
}

runtime::IoStatus PrettyReport::on_test_finished(const TestCase& test_case,
                                                 const TestOutcome& outcome,
                                                 std::optional<Duration> exec_time,
                                                 std::string_view, const RunTally&) {
    // on_test_start wrote no name in this mode, so the line has to begin here.
    if (multithreaded_) {
        if (auto status = console_text::write_test_name(out_, test_case, name_width_); !status) {
            return status;
        }
    }
    const StatusWord word = status_word(test_case, outcome);
    if (auto status = out_.emit_colored(word.text, word.color, color_); !status) {
        return status;
    }
    if (const auto* bench = std::get_if<outcome::Bench>(&outcome)) {
        if (auto status = out_.emit_text(": " + bench_summary(bench->measurement)); !status) {
            return status;
        }
    }
    // The time needs both the timing options and a measured duration. With 3 decimals, 1234500000
    // ns is rounded half up to " <1.235s>".
    if (timing_ && exec_time) {
        const std::string suffix = " <" + format_seconds(*exec_time, 3) + ">";
        const TimeLimits limits = limits_for(*timing_, test_case.kind);
        runtime::IoStatus status;
        // The critical limit is tested first, because a time past both limits would otherwise
        // match the warning branch and come out yellow. A time equal to a limit already counts.
        if (color_ && *exec_time >= limits.critical_after) {
            status = out_.emit_colored(suffix, Color::Red, color_);
        } else if (color_ && *exec_time >= limits.warn_after) {
            status = out_.emit_colored(suffix, Color::Yellow, color_);
        } else {
            status = out_.emit_text(suffix);
        }
        if (!status) {
            return status;
        }
    }
    return out_.emit_text("\n");
}

runtime::IoResult<bool> PrettyReport::on_run_finish(const RunTally& tally) {
    if (tally.show_passing_output) {
        if (auto status = console_text::write_result_section(out_, "successes", tally.successes);
            !status) {
            return std::unexpected(status.error());
        }
    }
    if (tally.failed != 0) {
        // Each list is checked by itself, so a run that failed only on time limits gets no empty
        // "failures" section.
        if (!tally.failures.empty()) {
            if (auto status = console_text::write_result_section(out_, "failures", tally.failures);
                !status) {
                return std::unexpected(status.error());
            }
        }
        if (!tally.time_limit_failures.empty()) {
            if (auto status = console_text::write_result_section(
                    out_, "failures (time limit exceeded)", tally.time_limit_failures);
                !status) {
                return std::unexpected(status.error());
            }
        }
    }
    if (auto status = console_text::write_summary(out_, tally, color_); !status) {
        return std::unexpected(status.error());
    }
    // false means the report was written but a case failed; a failed write is returned as an error
    // instead.
    return tally.failed == 0;
}

}  // namespace kestro::runner
