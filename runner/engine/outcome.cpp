// The outcome rules: how a return or a panic of a test function becomes its TestOutcome.
#include "runner/engine/outcome.hpp"

#include <string>

#include "runner/formats/quote.hpp"
#include "runtime/checks/failed_checks.hpp"
#include "runtime/skip/skip_request.hpp"

namespace kestro::runner {
namespace {

// Unknown kinds have no option of their own: their critical time is fixed at 120 seconds.
Duration critical_after(const TimingOptions& timing, TestKind kind) {
    switch (kind) {
        case TestKind::Unit:
            return timing.unit_limits.critical_after;
        case TestKind::Integration:
            return timing.integration_limits.critical_after;
        case TestKind::Doc:
            return timing.doc_limits.critical_after;
        case TestKind::Unknown:
            break;
    }
    return std::chrono::seconds(120);
}

// A passing outcome, unless time limits are enforced and the test ran at least its critical time.
TestOutcome passed(const TestCase& test_case, const std::optional<TimingOptions>& timing,
                   std::optional<Duration> exec_time) {
    // The limit is inclusive: a test of Unknown kind that took exactly 120 seconds gets TimedFail,
    // one that took 119 gets Ok. Without timing options, enforcement or a measured time, the
    // result is Ok.
    if (timing && timing->fail_on_excess && exec_time &&
        *exec_time >= critical_after(*timing, test_case.kind)) {
        return outcome::TimedFail{};
    }
    return outcome::Ok{};
}

std::string did_not_panic_message(const TestCase& test_case) {
    std::string message = "test did not panic as expected";
    if (!test_case.source_path.empty()) {
        message += " at " + test_case.source_path + ":" + std::to_string(test_case.start_line) +
                   ":" + std::to_string(test_case.start_col);
    }
    return message;
}

}  // namespace

// Ok and Ignored give false, so a test that skips itself does not make HandOn::end stop a run that
// stops on first failure.
bool is_failing(const TestOutcome& outcome) {
    return std::holds_alternative<outcome::Failed>(outcome) ||
           std::holds_alternative<outcome::FailedWithMessage>(outcome) ||
           std::holds_alternative<outcome::TimedFail>(outcome);
}

// Checks go from the most specific payload to the plain expectation: failed checks, then a skip
// request, then whether a panic was expected. A result without a value carries the panic's payload
// as its error.
TestOutcome decide_outcome(const TestCase& test_case, const FunctionResult& result,
                           const std::optional<TimingOptions>& timing,
                           std::optional<Duration> exec_time) {
    using Kind = PanicExpectation::Kind;
    const PanicExpectation& expectation = test_case.panic_expectation;
    // Failed non-fatal checks are never the panic a test expects.
    if (!result && result.error().value_if<runtime::FailedChecks>() != nullptr) {
        return outcome::Failed{};
    }
    if (!result) {
        // This must precede the expectation switch: there a skip would count as the panic that a
        // Kind::Yes test waits for, and the test would pass.
        if (const auto* skip = result.error().value_if<runtime::SkipRequest>()) {
            return outcome::Ignored{skip->reason};
        }
    }
    if (result.has_value()) {
        if (expectation.kind == Kind::No) {
            return passed(test_case, timing, exec_time);
        }
        return outcome::FailedWithMessage{did_not_panic_message(test_case)};
    }
    switch (expectation.kind) {
        case Kind::No:
            return outcome::Failed{};
        case Kind::Yes:
            return passed(test_case, timing, exec_time);
        case Kind::YesWithMessage:
            break;
    }
    // Only a panic with an expected message gets this far, so error() is valid here.
    const runtime::PanicPayload& payload = result.error();
    const std::optional<std::string_view> text = payload.text();
    if (!text) {
        return outcome::FailedWithMessage{
            "expected panic with string value,\n found non-string value: `" +
            runtime::type_id_text(payload.type_id()) +
            "`\n     expected substring: " + quote_text(expectation.message)};
    }
    // A substring is enough: expecting "out of range" accepts "index 7 out of range". An empty
    // expected message matches any text, but a payload without text has failed already.
    if (text->find(expectation.message) != std::string_view::npos) {
        return passed(test_case, timing, exec_time);
    }
    return outcome::FailedWithMessage{
        "panic did not contain expected string\n      panic message: " + quote_text(*text) +
        "\n expected substring: " + quote_text(expectation.message)};
}

void keep_skip_reason(TestCompletion& completion) {
    auto* ignored = std::get_if<outcome::Ignored>(&completion.outcome);
    if (ignored != nullptr && ignored->skip_reason) {
        completion.test_case.ignore_message = std::move(ignored->skip_reason);
        // Moving from an optional leaves it engaged, so the reset is what makes a second call find
        // no reason and keep the stored ignore_message.
        ignored->skip_reason.reset();
    }
}

}  // namespace kestro::runner
