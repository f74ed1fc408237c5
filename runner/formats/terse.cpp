// A mark per passing or ignored test case, a line per failure. Lines of marks end with a
// progress text "{reported}/{planned}" once they hold 87 marks, and before a failure line.
#include "runner/formats/terse.hpp"

#include <string>
#include <variant>

#include "runner/formats/console_text.hpp"

namespace kestro::runner {

// Reports a run compactly: marks for passing and ignored cases collect in rows, while failures and
// benchmarks get text of their own. on_run_start must come first, because it stores the planned
// total that the progress texts and the end of the run use. on_test_finished advances the
// counters, and write_progress closes a row and starts the next one.
TerseReport::TerseReport(ConsoleOutput out, bool color, std::size_t name_width, bool multithreaded)
    : out_(std::move(out)), color_(color), name_width_(name_width), multithreaded_(multithreaded) {}

runtime::IoStatus TerseReport::on_test_discovered(const TestCase& test_case,
                                                  std::string_view kind_word) {
    return console_text::write_discovered(out_, test_case, kind_word);
}

runtime::IoStatus TerseReport::on_run_start(std::size_t test_count,
                                            std::optional<std::uint64_t> shuffle_seed) {
    planned_ = test_count;
    return console_text::write_run_start(out_, test_count, shuffle_seed);
}

runtime::IoStatus TerseReport::on_test_start(const TestCase& test_case) {
    // Only PadRight cases get their name in advance, and only with one thread; a name written for
    // the others would break up the row of marks.
    if (multithreaded_ || test_case.name.alignment != NameAlignment::PadRight) {
        return {};
    }
    return console_text::write_test_name(out_, test_case, name_width_);
}

runtime::IoStatus TerseReport::on_running_long(const TestCase& test_case) {
    return console_text::write_running_long(out_, test_case);
}

runtime::IoStatus TerseReport::write_progress() {
    // The next mark starts a new row, while reported_ runs on over the whole run.
    column_ = 0;
    return out_.emit_text(" " + std::to_string(reported_) + "/" + std::to_string(planned_) + "\n");
}

runtime::IoStatus TerseReport::on_test_finished(const TestCase& test_case,
                                                const TestOutcome& outcome, std::optional<Duration>,
                                                std::string_view, const RunTally&) {
    if (std::holds_alternative<outcome::Ok>(outcome) ||
        std::holds_alternative<outcome::Ignored>(outcome)) {
        const bool ok = std::holds_alternative<outcome::Ok>(outcome);
        if (auto status =
                out_.emit_colored(ok ? "." : "i", ok ? Color::Green : Color::Yellow, color_);
            !status) {
            return status;
        }
        // Counted only after the mark was written, so a failed write leaves both counters as they
        // were.
        ++reported_;
        ++column_;
        // column_ restarts at 0 after each progress text, so this holds at the 87th mark of a row.
        // With 200 planned cases and no failures, the first row ends in " 87/200".
        if (column_ % 88 == 87) {
            return write_progress();
        }
        return {};
    }
    if (const auto* bench = std::get_if<outcome::Bench>(&outcome)) {
        // With several threads on_test_start wrote no name, so it is added here in front of the
        // result.
        if (multithreaded_) {
            if (auto status = console_text::write_test_name(out_, test_case, name_width_);
                !status) {
                return status;
            }
        }
        if (auto status = out_.emit_colored("bench", Color::Cyan, color_); !status) {
            return status;
        }
        return out_.emit_text(": " + bench_summary(bench->measurement) + "\n");
    }
    // Closes an unfinished row so that the failure starts on its own line; with no marks pending
    // there is nothing to close. The failure is counted afterwards: 3 marks out of 10 give "
    // 3/10", and the failure shows up only in later progress texts.
    if (column_ != 0) {
        if (auto status = write_progress(); !status) {
            return status;
        }
    }
    ++reported_;
    if (auto status = out_.emit_text(test_case.name.text + " --- "); !status) {
        return status;
    }
    if (auto status = out_.emit_colored("FAILED", Color::Red, color_); !status) {
        return status;
    }
    return out_.emit_text("\n");
}

runtime::IoResult<bool> TerseReport::on_run_finish(const RunTally& tally) {
    if (tally.show_passing_output) {
        if (auto status = console_text::write_result_section(out_, "successes", tally.successes);
            !status) {
            return std::unexpected(status.error());
        }
    }
    // Time-limit failures are counted in the summary but not listed by this format.
    if (tally.failed != 0) {
        if (auto status = console_text::write_result_section(out_, "failures", tally.failures);
            !status) {
            return std::unexpected(status.error());
        }
    }
    if (auto status = console_text::write_summary(out_, tally, color_); !status) {
        return std::unexpected(status.error());
    }
    // A run of one ignored case would otherwise show just the mark "i" for it, so its message, if
    // there is one, is written out after the summary. The size check also ensures that front() has
    // an element.
    if (planned_ == 1 && tally.ignores.size() == 1) {
        const TestCase& ignored = tally.ignores.front().test_case;
        if (ignored.ignore_message) {
            if (auto status = out_.emit_text("test: " + ignored.name.text + ", ignore_message: " +
                                             *ignored.ignore_message + "\n\n");
                !status) {
                return std::unexpected(status.error());
            }
        }
    }
    // The result depends on the failure count alone, so ignored cases do not make the run
    // unsuccessful.
    return tally.failed == 0;
}

}  // namespace kestro::runner
