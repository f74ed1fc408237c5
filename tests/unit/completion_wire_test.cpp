// The messages between the run and a test case's child process survive the trip, and a record
// cut short by a dying child is dropped rather than misread.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>

#include "runner/engine/completion_wire.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;

TEST(CompletionWire, RequestsRoundTrip) {
    // Six different durations, so that two fields swapped on the wire would not compare equal.
    TimingOptions timing{true, {1ms, 2ms}, {3ms, 4ms}, {5ms, 6ms}};
    // The second name holds a newline and quotes, which must not act as delimiters. The third has
    // an empty name and default timing, which must come back as present, unlike the missing timing
    // of the first.
    for (const wire::Request& request :
         {wire::Request{"a::b", false, std::nullopt}, wire::Request{"x\n\"y\"", true, timing},
          wire::Request{"", false, TimingOptions{}}}) {
        const auto decoded = wire::decode_request(wire::encode(request));
        ASSERT_TRUE(decoded) << request.name;
        EXPECT_EQ(decoded->name, request.name);
        EXPECT_EQ(decoded->bench_as_test, request.bench_as_test);
        EXPECT_EQ(decoded->timing, request.timing);
    }
    const std::string bytes = wire::encode(wire::Request{"name", false, timing});
    // One byte too few and one too many are both refused: a request has to fill its bytes exactly.
    EXPECT_FALSE(wire::decode_request(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(wire::decode_request(bytes + "x"));
}

TEST(CompletionWire, ReportsAndStatusRoundTripInEitherOrder) {
    const TestOutcome outcomes[] = {outcome::Ok{}, outcome::Failed{},
                                    outcome::FailedWithMessage{"multi\nline message"},
                                    outcome::TimedFail{}, outcome::Ignored{}};
    for (const TestOutcome& outcome : outcomes) {
        const wire::Report report{outcome, 1234ns, 42, "undelivered\n"};
        // W_EXITCODE builds a status as wait() would return it, here for exit code 3 with no
        // signal.
        const std::string status = wire::encode_status(W_EXITCODE(3, 0));
        for (const std::string& bytes :
             {wire::encode_report(report) + status, status + wire::encode_report(report)}) {
            // The 42 matches the id in the report above; a report with another id would be
            // ignored.
            const wire::OutcomeRecords records = wire::decode_records(bytes, 42);
            ASSERT_TRUE(records.report);
            // The index tells only which alternative came back, so the message of
            // FailedWithMessage is compared separately below.
            EXPECT_EQ(records.report->outcome.index(), outcome.index());
            EXPECT_EQ(records.report->undelivered, "undelivered\n");
            EXPECT_EQ(records.report->exec_time, std::optional<Duration>(1234ns));
            if (const auto* with = std::get_if<outcome::FailedWithMessage>(&outcome)) {
                EXPECT_EQ(std::get<outcome::FailedWithMessage>(records.report->outcome).message,
                          with->message);
            }
            EXPECT_EQ(records.wait_status, W_EXITCODE(3, 0));
        }
    }
    // A missing time must stay missing and not turn into a duration of zero.
    const wire::OutcomeRecords untimed = wire::decode_records(
        wire::encode_report(wire::Report{outcome::Ok{}, std::nullopt, 7, {}}), 7);
    ASSERT_TRUE(untimed.report);
    EXPECT_EQ(untimed.report->exec_time, std::nullopt);
}

// A skipped test's reason, none, or an empty one.
TEST(CompletionWire, SkipReasonsRoundTrip) {
    // No reason and an empty reason are different values, so the encoding cannot use length zero
    // to mean absent.
    for (const std::optional<std::string>& reason :
         {std::optional<std::string>(), std::optional<std::string>("no GPU"),
          std::optional<std::string>("")}) {
        const wire::OutcomeRecords records = wire::decode_records(
            wire::encode_report(wire::Report{outcome::Ignored{}, std::nullopt, 7, {}, reason}), 7);
        ASSERT_TRUE(records.report);
        EXPECT_TRUE(std::holds_alternative<outcome::Ignored>(records.report->outcome));
        EXPECT_EQ(records.report->skip_reason, reason);
    }
}

// A copy the test forked holds the same pipe: its report is not the test's, wherever it lies.
TEST(CompletionWire, OnlyTheTestsOwnProcessReports) {
    // The copy claims Ok while the test's own report says Failed, so picking the wrong one would
    // show as a pass.
    const std::string copy = wire::encode_report(wire::Report{outcome::Ok{}, std::nullopt, 8, {}});
    const std::string own =
        wire::encode_report(wire::Report{outcome::Failed{}, std::nullopt, 7, {}});
    const std::string status = wire::encode_status(W_EXITCODE(3, 0));
    EXPECT_FALSE(wire::decode_records(copy + status, 7).report);
    // With both orders tried, neither "first report wins" nor "last report wins" would get
    // through.
    for (const std::string& bytes : {copy + own + status, own + copy + status}) {
        const wire::OutcomeRecords records = wire::decode_records(bytes, 7);
        ASSERT_TRUE(records.report);
        EXPECT_TRUE(std::holds_alternative<outcome::Failed>(records.report->outcome));
        EXPECT_EQ(records.wait_status, W_EXITCODE(3, 0));
    }
}

TEST(CompletionWire, ARecordCutShortIsDropped) {
    const std::string report = wire::encode_report(
        wire::Report{outcome::FailedWithMessage{"message"}, std::nullopt, 7, {}});
    // Tries each proper prefix, from one byte to all but the last, so a cut inside any field is
    // covered.
    for (std::size_t cut = 1; cut < report.size(); ++cut) {
        const wire::OutcomeRecords records = wire::decode_records(report.substr(0, cut), 7);
        EXPECT_FALSE(records.report) << cut;
    }
    // A complete status followed by five bytes of a report: the broken tail must not cost the
    // record before it. As a raw wait status, a bare signal number means the process was killed by
    // that signal.
    const wire::OutcomeRecords status_only =
        wire::decode_records(wire::encode_status(SIGKILL) + report.substr(0, 5), 7);
    EXPECT_FALSE(status_only.report);
    EXPECT_EQ(status_only.wait_status, SIGKILL);
}

}  // namespace
}  // namespace kestro::runner
