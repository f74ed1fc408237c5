// The JUnit document: the declaration at run start, the pending results and the rest at finish.
#include "runner/formats/junit.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "runner/formats/json.hpp"
#include "runner/formats/xml_text.hpp"

namespace kestro::runner {

namespace {

// Returns from the innermost enclosing function on a failed write. In on_run_finish that is the
// write_document lambda, whose IoStatus is then turned into the method's own result type. The
// do-while makes each use a single statement.
#define KESTRO_TRY_WRITE_(expression)              \
    do {                                           \
        if (auto status_ = (expression); !status_) \
            return status_;                        \
    } while (false)

// Leaves the tag open after the time's closing quote, so the caller decides between ">" with
// content and a self-closing end. The names are escaped here but the time is not: it must be a
// formatted number or empty.
std::string testcase_open(std::string_view class_name, std::string_view test_name,
                          std::string_view time) {
    std::string piece = "<testcase classname=\"";
    piece += escape_xml_attribute(class_name);
    piece += "\" name=\"";
    piece += escape_xml_attribute(test_name);
    piece += "\" time=\"";
    piece += time;
    piece += '"';
    return piece;
}

}  // namespace

JunitReport::JunitReport(ConsoleOutput out) : out_(std::move(out)) {}

// Only the declaration can go out now: the suite's opening tag carries the counts, which are known
// at the end. Both on_run_finish and write_crash continue from here with the root element and so
// do not repeat it.
runtime::IoStatus JunitReport::on_run_start(std::size_t, std::optional<std::uint64_t>) {
    return out_.emit_text(R"(<?xml version="1.0" encoding="UTF-8"?>)");
}

// Works out the names, time and visible output once, then lets the visit pick the element's shape.
// It uses no state of the report, and the returned text is already escaped and complete.
std::string JunitReport::render_result(const TestCase& test_case, const TestOutcome& outcome,
                                       std::optional<Duration> exec_time,
                                       std::string_view captured_output, bool show_passing_output) {
    const auto [class_name, test_name] = split_class_name(test_case);
    // A result without a time is written as time="0", since the attribute is part of the shared
    // opening.
    const std::string time =
        format_seconds_double(split_duration(exec_time.value_or(Duration::zero())));
    // The output shows for a failure, and for a passing test case with --show-output.
    const std::string_view output =
        std::holds_alternative<outcome::Ok>(outcome)
            ? (show_passing_output ? captured_output : std::string_view())
        : std::holds_alternative<outcome::Failed>(outcome) ||
                std::holds_alternative<outcome::FailedWithMessage>(outcome)
            ? captured_output
            : std::string_view();
    const auto with_output = [&](std::string piece) {
        piece += "<system-out>";
        piece += cdata_text(output);
        piece += "</system-out>";
        return piece;
    };
    // The failure element comes first and the output after it, which is left out when there is
    // none.
    const auto failure = [&](std::string_view failure_element) {
        std::string piece = testcase_open(class_name, test_name, time) + ">";
        piece += failure_element;
        if (!output.empty()) {
            piece = with_output(std::move(piece));
        }
        return piece + "</testcase>";
    };

    // One branch per outcome type, chosen at compile time.
    return std::visit(
        [&]<class O>(const O& result) -> std::string {
            if constexpr (std::is_same_v<O, outcome::Ok>) {
                std::string piece = testcase_open(class_name, test_name, time);
                if (output.empty()) {
                    return piece + "/>";
                }
                return with_output(piece + ">") + "</testcase>";
            } else if constexpr (std::is_same_v<O, outcome::Failed>) {
                return failure(R"(<failure type="assert"/>)");
            } else if constexpr (std::is_same_v<O, outcome::FailedWithMessage>) {
                return failure("<failure message=\"" + escape_xml_attribute(result.message) +
                               "\" type=\"assert\"/>");
            } else if constexpr (std::is_same_v<O, outcome::TimedFail>) {
                // A timed-out test gets no system-out even if something was captured, since the
                // output chosen above is empty for this outcome.
                return testcase_open(class_name, test_name, time) +
                       R"(><failure type="timeout"/></testcase>)";
            } else if constexpr (std::is_same_v<O, outcome::Bench>) {
                // The time is the sum of the nanoseconds-per-iteration samples, as the format
                // has it, not seconds.
                return testcase_open("benchmark::" + class_name, test_name,
                                     format_json_double(result.measurement.summary.sum)) +
                       " />";
            } else {
                // Ignored is the only type that may reach this branch; a new alternative in the
                // variant stops the build here instead of silently vanishing from the document.
                static_assert(std::is_same_v<O, outcome::Ignored>);
                return {};
            }
        },
        outcome);
}

// Renders the start of the element while the test is still healthy, so that write_crash can add it
// as it stands without splitting or escaping names. Nothing is written to the channel, so this
// cannot report a write error.
runtime::IoStatus JunitReport::on_test_start(const TestCase& test_case) {
    const auto [class_name, test_name] = split_class_name(test_case);
    std::string head = testcase_open(class_name, test_name, "");
    head.pop_back();  // the time's closing quote, written with the time at a crash
    // The name is the key, so starting a test under a name already present replaces the earlier
    // head.
    running_.insert_or_assign(test_case.name.text, std::move(head));
    return {};
}

runtime::IoStatus JunitReport::on_test_finished(const TestCase& test_case,
                                                const TestOutcome& outcome,
                                                std::optional<Duration> exec_time,
                                                std::string_view captured_output,
                                                const RunTally& tally) {
    // The head is needed only while the test runs; dropping it keeps the map to the tests in
    // progress. A result with no recorded start is accepted too.
    if (const auto running = running_.find(test_case.name.text); running != running_.end()) {
        running_.erase(running);
    }
    std::string result =
        render_result(test_case, outcome, exec_time, captured_output, tally.show_passing_output);
    // An ignored test renders as an empty string and is not kept; it shows only in the suite's
    // skipped count.
    if (!result.empty()) {
        results_.push_back(std::move(result));
    }
    return {};
}

namespace {

std::string suite_open(std::size_t failed, std::size_t total, std::size_t skipped) {
    std::string suite = R"(<testsuite name="test" package="test" id="0" errors="0" failures=")";
    suite += std::to_string(failed);
    suite += "\" tests=\"" + std::to_string(total);
    suite += "\" skipped=\"" + std::to_string(skipped);
    suite += "\" >";
    return suite;
}

}  // namespace

runtime::IoResult<bool> JunitReport::on_run_finish(const RunTally& tally) {
    // Takes the kept results out of the member, so results_ is empty from here on whether or not
    // the writes succeed.
    std::vector<std::string> results = std::exchange(results_, {});
    const auto write_document = [&]() -> runtime::IoStatus {
        KESTRO_TRY_WRITE_(out_.emit_text("<testsuites>"));
        KESTRO_TRY_WRITE_(out_.emit_text(suite_open(tally.failed, tally.total, tally.ignored)));
        // Elements appear in the order in which the tests finished, not the order in which they
        // started.
        for (const std::string& result : results) {
            KESTRO_TRY_WRITE_(out_.emit_text(result));
        }
        for (const std::string_view piece :
             {"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"}) {
            KESTRO_TRY_WRITE_(out_.emit_text(piece));
        }
        return {};
    };
    // A failed write stops the document at that piece and is returned as the error; false is left
    // to mean that tests failed.
    if (auto status = write_document(); !status) {
        return std::unexpected(std::move(status.error()));
    }
    return tally.failed == 0;
}

// The counts are written here, so everything from the root element on: the results kept, the
// tests still running as failed, and the crash as the suite's error output.
void JunitReport::write_crash(CrashOut& out, const CrashScene& scene) const noexcept {
    const RunTally& tally = scene.tally;
    // Starts at the root element because the declaration went out at run start. The opening tag is
    // spelled out again instead of calling suite_open, which builds a std::string; a change to its
    // attributes has to be made in both places.
    out.add(R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures=")");
    out.add_number(tally.failed + scene.running.size());
    out.add("\" tests=\"");
    out.add_number(tally.total);
    out.add("\" skipped=\"");
    out.add_number(tally.ignored);
    out.add("\" >");
    // These were escaped when render_result made them, so they are added without a CrashEscape;
    // escaping again would turn their markup into text.
    for (const std::string& result : results_) {
        out.add(result);
    }
    for (std::size_t i = 0; i < scene.running.size(); ++i) {
        const CrashRunningTest& test = scene.running[i];
        // The map's transparent comparison lets a string_view find the entry without building a
        // std::string key.
        const auto head = running_.find(std::string_view(test.name));
        if (head == running_.end()) {
            out.add(R"(<testcase classname="lib" name=")");
            out.add(test.name, CrashEscape::Xml);
        } else {
            // The stored head ends just inside the opening quote of the time, so the seconds and
            // the closing quote complete it.
            out.add(head->second);
        }
        out.add_seconds((scene.now - test.started).count(), 9);
        out.add(R"("><failure message=")");
        add_crash_message(out, scene, i, CrashEscape::Xml);
        out.add(R"(" type="assert"/>)");
        if (shows_crash_output(scene, i)) {
            out.add("<system-out>");
            out.add(*scene.capture, CrashEscape::Xml);
            out.add("</system-out>");
        }
        out.add("</testcase>");
    }
    out.add("<system-out/><system-err>");
    out.add(scene.text, CrashEscape::Xml);
    out.add("</system-err></testsuite></testsuites>\n");
}

#undef KESTRO_TRY_WRITE_

}  // namespace kestro::runner
