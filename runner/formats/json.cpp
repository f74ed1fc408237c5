// The JSON event stream: each operation builds its one line in memory and writes it whole.
#include "runner/formats/json.hpp"

#include <string>
#include <string_view>
#include <variant>

#include "runner/overloaded.hpp"
#include "runtime/io/utf8.hpp"

namespace kestro::runner {

namespace {

// Every text value, not only captured output, is made well-formed UTF-8 first: names and
// messages are bytes too, and a JSON consumer rejects a line that is not UTF-8.
std::string quoted(std::string_view text) {
    std::string result = "\"";
    // Replacement has to come before escaping: escape_json_text lets bytes from 0x80 up through
    // unchanged, so ill-formed sequences would reach the line if utf8_lossy had not replaced them
    // first. Quotes inside the text are escaped, so the two added here are the only bare ones.
    result += escape_json_text(runtime::utf8_lossy(text));
    result += '"';
    return result;
}

}  // namespace

// The member initializer of run_start_ has already stored the construction time, so a crash before
// on_run_start still has a start to measure from.
JsonReport::JsonReport(ConsoleOutput out) : out_(std::move(out)) {}

runtime::IoStatus JsonReport::write_line(std::string line) {
    // Text values reach the line through quoted, which turns a line feed into an escape, so this
    // is the only raw one and a consumer can split the stream on it.
    line.push_back('\n');
    return out_.emit_text(line);
}

runtime::IoStatus JsonReport::on_discovery_start() {
    return write_line(R"({ "type": "suite", "event": "discovery" })");
}

// The caller's kind_word becomes the object's type, so this operation does not look at the kind of
// the test case itself.
runtime::IoStatus JsonReport::on_test_discovered(const TestCase& test_case,
                                                 std::string_view kind_word) {
    std::string line = "{ \"type\": " + quoted(kind_word);
    line += ", \"event\": \"discovered\", \"name\": " + quoted(test_case.name.text);
    line += ", \"ignore\": ";
    line += test_case.ignore ? "true" : "false";
    // A missing message is written as an empty string, so the key is present for every discovered
    // test; on_test_finished instead leaves its message key out.
    line += ", \"ignore_message\": " + quoted(test_case.ignore_message.value_or(""));
    line += ", \"source_path\": " + quoted(test_case.source_path);
    line += ", \"start_line\": " + std::to_string(test_case.start_line);
    line += ", \"start_col\": " + std::to_string(test_case.start_col);
    line += ", \"end_line\": " + std::to_string(test_case.end_line);
    line += ", \"end_col\": " + std::to_string(test_case.end_col);
    line += " }";
    return write_line(std::move(line));
}

runtime::IoStatus JsonReport::on_discovery_finish(const DiscoveryTally& tally) {
    std::string line = R"({ "type": "suite", "event": "completed", "tests": )";
    line += std::to_string(tally.tests);
    line += ", \"benchmarks\": " + std::to_string(tally.benchmarks);
    // The total is derived here and not taken from the tally: 3 tests and 1 benchmark give 4. The
    // ignored count is written beside it and not added.
    line += ", \"total\": " + std::to_string(tally.tests + tally.benchmarks);
    line += ", \"ignored\": " + std::to_string(tally.ignored);
    line += " }";
    return write_line(std::move(line));
}

runtime::IoStatus JsonReport::on_run_start(std::size_t test_count,
                                           std::optional<std::uint64_t> shuffle_seed) {
    // Kept for write_crash, which works out the elapsed time itself; on_run_finish takes it from
    // the tally instead.
    run_start_ = RunClock::now();
    std::string line = R"({ "type": "suite", "event": "started", "test_count": )";
    line += std::to_string(test_count);
    // Without a seed the key is left out rather than written as null.
    if (shuffle_seed) {
        line += ", \"shuffle_seed\": " + std::to_string(*shuffle_seed);
    }
    line += " }";
    return write_line(std::move(line));
}

runtime::IoStatus JsonReport::on_test_start(const TestCase& test_case) {
    return write_line(R"({ "type": "test", "event": "started", "name": )" +
                      quoted(test_case.name.text) + " }");
}

// Only a notice that changes no state. The result is a separate line from on_test_finished, where
// a TimedFail reads "failed" with a reason.
runtime::IoStatus JsonReport::on_running_long(const TestCase& test_case) {
    return write_line(R"({ "type": "test", "event": "timeout", "name": )" +
                      quoted(test_case.name.text) + " }");
}

// A benchmark returns early with an object of its own shape. The other outcomes share one object
// that grows key by key: the event word, then the time, the output and a message or reason, each
// of these only where there is one to write.
runtime::IoStatus JsonReport::on_test_finished(const TestCase& test_case,
                                               const TestOutcome& outcome,
                                               std::optional<Duration> exec_time,
                                               std::string_view captured_output,
                                               const RunTally& tally) {
    const std::string name = quoted(test_case.name.text);
    // A benchmark's line has no event, exec_time or stdout key, so a consumer has to recognise it
    // by its type.
    if (const auto* bench = std::get_if<outcome::Bench>(&outcome)) {
        const BenchSummary& summary = bench->measurement.summary;
        std::string line = "{ \"type\": \"bench\", \"name\": " + name;
        line += ", \"median\": " + format_json_double(summary.median);
        // The deviation is the full spread of the samples, not a standard deviation: a minimum of
        // 90 and a maximum of 110 give 20.
        line += ", \"deviation\": " + format_json_double(summary.max - summary.min);
        // Zero stands for no throughput figure, and the key is then left out.
        if (bench->measurement.mb_per_second != 0) {
            line += ", \"mib_per_second\": " + std::to_string(bench->measurement.mb_per_second);
        }
        line += " }";
        return write_line(std::move(line));
    }

    // Whatever is neither Ok nor Ignored counts as failed here: Failed, FailedWithMessage and
    // TimedFail, and any alternative added to the variant later unless it gets its own case.
    const std::string_view event_word = std::holds_alternative<outcome::Ok>(outcome) ? "ok"
                                        : std::holds_alternative<outcome::Ignored>(outcome)
                                            ? "ignored"
                                            : "failed";
    std::string line = "{ \"type\": \"test\", \"name\": " + name;
    line += ", \"event\": ";
    line += quoted(event_word);
    if (exec_time) {
        line += ", \"exec_time\": " + format_duration_seconds(*exec_time);
    }
    const bool is_ok = std::holds_alternative<outcome::Ok>(outcome);
    // Output goes with any result other than Ok, and with Ok only when the tally asks for passing
    // output. An empty capture adds no key in either case.
    if (!captured_output.empty() && (!is_ok || tally.show_passing_output)) {
        line += ", \"stdout\": " + quoted(captured_output);
    }
    // The exact overloads win over the generic one, which takes the outcomes with nothing to add,
    // such as Ok and Failed. It also keeps the visit compiling for Bench, although that case has
    // already returned above.
    std::visit(
        Overloaded{
            [&](const outcome::FailedWithMessage& failed) {
                line += ", \"message\": " + quoted(failed.message);
            },
            [&](const outcome::Ignored&) {
                if (test_case.ignore_message) {
                    line += ", \"message\": " + quoted(*test_case.ignore_message);
                }
            },
            [&](const outcome::TimedFail&) { line += R"(, "reason": "time limit exceeded")"; },
            [](const auto&) {},
        },
        outcome);
    line += " }";
    return write_line(std::move(line));
}

// The two kinds of bad news stay apart: a line that could not be written comes back as the error,
// while failed tests come back as a plain false. Only the failed count decides, so a run with no
// tests at all succeeds.
runtime::IoResult<bool> JsonReport::on_run_finish(const RunTally& tally) {
    const bool success = tally.failed == 0;
    std::string line = R"({ "type": "suite", "event": )";
    line += success ? "\"ok\"" : "\"failed\"";
    line += ", \"passed\": " + std::to_string(tally.passed);
    line += ", \"failed\": " + std::to_string(tally.failed);
    line += ", \"ignored\": " + std::to_string(tally.ignored);
    line += ", \"measured\": " + std::to_string(tally.measured);
    line += ", \"filtered_out\": " + std::to_string(tally.filtered_out);
    // The driver always sets `elapsed` before finishing a run; a zero stands in should a caller
    // not have, so the line keeps its shape.
    line += ", \"exec_time\": " + format_duration_seconds(tally.elapsed.value_or(Duration::zero()));
    line += " }";
    if (auto status = write_line(std::move(line)); !status) {
        return std::unexpected(std::move(status.error()));
    }
    return success;
}

// Pieces go straight to the CrashOut instead of through quoted and write_line: those build
// std::string values, and an allocation that threw in this noexcept function would end the process
// before the report was out. Each object therefore carries its own line feed.
void JsonReport::write_crash(CrashOut& out, const CrashScene& scene) const noexcept {
    for (std::size_t i = 0; i < scene.running.size(); ++i) {
        out.add(R"({ "type": "test", "name": ")");
        out.add(scene.running[i].name, CrashEscape::Json);
        out.add(R"(", "event": "failed")");
        // Dereferencing the capture below relies on this check having said yes for the test at
        // index i.
        if (shows_crash_output(scene, i)) {
            out.add(R"(, "stdout": ")");
            out.add(*scene.capture, CrashEscape::Json);
            out.add("\"");
        }
        out.add(R"(, "message": ")");
        add_crash_message(out, scene, i, CrashEscape::Json);
        out.add("\" }\n");
    }
    const RunTally& tally = scene.tally;
    out.add(R"({ "type": "suite", "event": "failed", "passed": )");
    out.add_number(tally.passed);
    out.add(", \"failed\": ");
    // The tests still running were written as failed above but are not in the tally yet, so they
    // are added here: 2 counted failures and 3 running tests give 5.
    out.add_number(tally.failed + scene.running.size());
    out.add(", \"ignored\": ");
    out.add_number(tally.ignored);
    out.add(", \"measured\": ");
    out.add_number(tally.measured);
    out.add(", \"filtered_out\": ");
    out.add_number(tally.filtered_out);
    out.add(", \"exec_time\": ");
    // Measured from run_start_ up to the moment of the scene.
    out.add_seconds((scene.now - run_start_).count(), 9);
    out.add(" }\n");
}

}  // namespace kestro::runner
