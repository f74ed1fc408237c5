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

#define KESTRO_TRY_WRITE_(expression)              \
    do {                                           \
        if (auto status_ = (expression); !status_) \
            return status_;                        \
    } while (false)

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

runtime::IoStatus JunitReport::on_run_start(std::size_t, std::optional<std::uint64_t>) {
    return out_.emit_text(R"(<?xml version="1.0" encoding="UTF-8"?>)");
}

runtime::IoStatus JunitReport::on_test_finished(const TestCase& test_case,
                                                const TestOutcome& outcome,
                                                std::optional<Duration> exec_time,
                                                std::string_view captured_output,
                                                const RunTally& tally) {
    const SplitDuration duration = split_duration(exec_time.value_or(Duration::zero()));
    // Kept until the document is written only when it shows there: a failure's, and a passing
    // test case's with --show-output.
    const bool shown = std::holds_alternative<outcome::Ok>(outcome)
                           ? tally.show_passing_output
                           : std::holds_alternative<outcome::Failed>(outcome) ||
                                 std::holds_alternative<outcome::FailedWithMessage>(outcome);
    pending_.push_back(PendingResult{test_case, outcome, duration.seconds, duration.nanoseconds,
                                     shown ? std::string(captured_output) : std::string()});
    return {};
}

runtime::IoStatus JunitReport::write_result(const PendingResult& result, bool show_passing_output) {
    const auto [class_name, test_name] = split_class_name(result.test_case);
    const std::string time =
        format_seconds_double(SplitDuration{result.seconds, result.nanoseconds});
    const auto write_output = [&]() -> runtime::IoStatus {
        KESTRO_TRY_WRITE_(out_.emit_text("<system-out>"));
        KESTRO_TRY_WRITE_(out_.emit_text(cdata_text(result.output)));
        return out_.emit_text("</system-out>");
    };
    const auto write_failure = [&](std::string_view failure) -> runtime::IoStatus {
        KESTRO_TRY_WRITE_(out_.emit_text(testcase_open(class_name, test_name, time) + ">"));
        KESTRO_TRY_WRITE_(out_.emit_text(failure));
        if (!result.output.empty()) {
            KESTRO_TRY_WRITE_(write_output());
        }
        return out_.emit_text("</testcase>");
    };

    return std::visit(
        [&]<class O>(const O& outcome) -> runtime::IoStatus {
            if constexpr (std::is_same_v<O, outcome::Ok>) {
                KESTRO_TRY_WRITE_(out_.emit_text(testcase_open(class_name, test_name, time)));
                if (!show_passing_output || result.output.empty()) {
                    return out_.emit_text("/>");
                }
                KESTRO_TRY_WRITE_(out_.emit_text(">"));
                KESTRO_TRY_WRITE_(write_output());
                return out_.emit_text("</testcase>");
            } else if constexpr (std::is_same_v<O, outcome::Failed>) {
                return write_failure(R"(<failure type="assert"/>)");
            } else if constexpr (std::is_same_v<O, outcome::FailedWithMessage>) {
                return write_failure("<failure message=\"" + escape_xml_attribute(outcome.message) +
                                     "\" type=\"assert\"/>");
            } else if constexpr (std::is_same_v<O, outcome::TimedFail>) {
                KESTRO_TRY_WRITE_(out_.emit_text(testcase_open(class_name, test_name, time) + ">"));
                KESTRO_TRY_WRITE_(out_.emit_text(R"(<failure type="timeout"/>)"));
                return out_.emit_text("</testcase>");
            } else if constexpr (std::is_same_v<O, outcome::Bench>) {
                // The time is the sum of the nanoseconds-per-iteration samples, as the format
                // has it, not seconds.
                return out_.emit_text(
                    testcase_open("benchmark::" + class_name, test_name,
                                  format_json_double(outcome.measurement.summary.sum)) +
                    " />");
            } else {
                static_assert(std::is_same_v<O, outcome::Ignored>);
                return {};
            }
        },
        result.outcome);
}

runtime::IoResult<bool> JunitReport::on_run_finish(const RunTally& tally) {
    std::vector<PendingResult> results = std::exchange(pending_, {});
    const auto write_document = [&]() -> runtime::IoStatus {
        KESTRO_TRY_WRITE_(out_.emit_text("<testsuites>"));
        std::string suite = R"(<testsuite name="test" package="test" id="0" errors="0" failures=")";
        suite += std::to_string(tally.failed);
        suite += "\" tests=\"" + std::to_string(tally.total);
        suite += "\" skipped=\"" + std::to_string(tally.ignored);
        suite += "\" >";
        KESTRO_TRY_WRITE_(out_.emit_text(suite));
        for (const PendingResult& result : results) {
            KESTRO_TRY_WRITE_(write_result(result, tally.show_passing_output));
        }
        for (const std::string_view piece :
             {"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"}) {
            KESTRO_TRY_WRITE_(out_.emit_text(piece));
        }
        return {};
    };
    if (auto status = write_document(); !status) {
        return std::unexpected(std::move(status.error()));
    }
    return tally.failed == 0;
}

#undef KESTRO_TRY_WRITE_

}  // namespace kestro::runner
