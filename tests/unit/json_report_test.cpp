// The JSON event stream: its escaping, its doubles, and the exact line of every event.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runner/formats/json.hpp"

namespace kestro::runner {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct EscapeCase {
    std::string text;
    std::string escaped;
};

TEST(EscapeJsonText, EscapesExactlyTheBytesOfTheTable) {
    const std::vector<EscapeCase> cases = {
        {"", ""},
        {"plain ascii ~!", "plain ascii ~!"},
        {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {"say \"hi\"", R"(say \"hi\")"},
        {"back\\slash", R"(back\\slash)"},
        {"\0"s, R"(\u0000)"},
        {"\x01\x07\x0b\x0e\x1f", R"(\u0001\u0007\u000b\u000e\u001f)"},
        {"weird::esc\x1bname", R"(weird::esc\u001bname)"},
        {"del\x7f", R"(del\u007f)"},
        {"weird::\xC3\xBCn\xC3\xAF", "weird::\xC3\xBCn\xC3\xAF"},
        {"\x80\xfe\xff", "\x80\xfe\xff"},
        {"a\tb\"c\\d\x1b", R"(a\tb\"c\\d\u001b)"},
        {" !#[]{}/", " !#[]{}/"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(escape_json_text(c.text), c.escaped) << "for " << c.escaped;
    }
}

struct DoubleCase {
    double value;
    std::string text;
};

TEST(FormatJsonDouble, WritesTheShortestPositionalText) {
    // The text has just enough digits to identify the double, so 0.1 stays short while 0.1 + 0.2
    // needs seventeen. Zeros replace an exponent: the smallest subnormal has 323 of them before
    // its 5, the largest double 292 after its digits. JSON has no NaN or infinity, so those become
    // null, and negative zero keeps its sign.
    const std::vector<DoubleCase> cases = {
        {0.0, "0"},
        {-0.0, "-0"},
        {2.0, "2"},
        {100.0, "100"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.000123456, "0.000123456"},
        {1e-7, "0.0000001"},
        {1234.5, "1234.5"},
        {1e21, "1000000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const DoubleCase& c : cases) {
        EXPECT_EQ(format_json_double(c.value), c.text) << "for " << c.text;
    }
}

// Any double comes back as itself, with no exponent and no ".0" on whole values.
TEST(FormatJsonDouble, ReadsBackAsTheSameDouble) {
    // The fixed seed gives the same 20000 bit patterns on each run, so a failure can be repeated.
    std::mt19937_64 random(20261220);
    for (int i = 0; i < 20000; ++i) {
        double value;
        const std::uint64_t bits = random();
        // Copying random bits, rather than drawing from a range, reaches subnormals and very large
        // exponents as well as ordinary values.
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) {
            // NaN and infinities are written as null and could not be read back.
            continue;
        }
        const std::string text = format_json_double(value);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_FALSE(text.ends_with(".0")) << text;
        // Exact equality is intended, with no tolerance: losing one digit of a seventeen-digit
        // value would show here. It cannot tell 0 from -0; the table above covers that.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

TEST(FormatDurationSeconds, AddsTheNanosecondsAsAFractionOfASecond) {
    // Whole seconds and the remaining nanoseconds form one double: 1500 ms is 1 plus 500000000
    // billionths, hence 1.5. A negative duration is written as 0. The last case shows that a
    // single nanosecond survives next to a full day of seconds.
    EXPECT_EQ(format_duration_seconds(nanoseconds(0)), "0");
    EXPECT_EQ(format_duration_seconds(milliseconds(12)), "0.012");
    EXPECT_EQ(format_duration_seconds(milliseconds(1500)), "1.5");
    EXPECT_EQ(format_duration_seconds(seconds(3)), "3");
    EXPECT_EQ(format_duration_seconds(nanoseconds(1)), "0.000000001");
    EXPECT_EQ(format_duration_seconds(nanoseconds(-5)), "0");
    EXPECT_EQ(format_duration_seconds(seconds(86400) + nanoseconds(1)), "86400.000000001");
}

// A JsonReport writing into a list of writes.
class JsonReportTest : public ::testing::Test {
  protected:
    // The writer captures this and appends to writes_, so one entry stands for one write call and
    // the tests can tell a whole line from one written in pieces.
    JsonReportTest()
        : report_(ConsoleOutput::to_writer(
              [this](std::string_view text) -> runtime::IoStatus {
                  writes_.emplace_back(text);
                  return {};
              },
              std::nullopt)) {}

    // The line and column fields are left alone, which is why a listing of such a test shows them
    // as 0.
    static TestCase test_named(std::string name) {
        TestCase test_case;
        test_case.name.text = std::move(name);
        test_case.source_path = "src/lib.cpp";
        return test_case;
    }

    // The only write since the last call, which must be one whole line.
    std::string line() {
        EXPECT_EQ(writes_.size(), 1u);
        // The size check above does not stop the function, and back() on an empty vector is
        // undefined.
        if (writes_.empty()) {
            return "";
        }
        std::string text = writes_.back();
        // Clearing here lets the next call count its own write from zero. A test therefore has to
        // call this after each event, or the next size check fails.
        writes_.clear();
        EXPECT_TRUE(text.ends_with('\n')) << text;
        // The first newline must also be the last character, so one inside a name or message has
        // to be escaped, or a reader that splits the stream by lines would see two broken events.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        text.pop_back();
        return text;
    }

    // Declared before report_, whose writer appends here: members are destroyed in reverse order,
    // so the list outlives the report.
    std::vector<std::string> writes_;
    JsonReport report_;
    RunTally tally_;
};

TEST_F(JsonReportTest, ListModeWritesDiscoveryDiscoveredAndCompletedLines) {
    ASSERT_TRUE(report_.on_discovery_start());
    EXPECT_EQ(line(), R"({ "type": "suite", "event": "discovery" })");

    // The message has quotes and the path a backslash, so both fields are shown to go through the
    // escaping.
    TestCase ignored = test_named("ignored::with_message");
    ignored.ignore = true;
    ignored.ignore_message = "needs a \"GPU\"";
    ignored.source_path = "fixture/dir\\tests.cpp";
    ignored.start_line = 12;
    ignored.start_col = 1;
    ignored.end_line = 12;
    ignored.end_col = 40;
    ASSERT_TRUE(report_.on_test_discovered(ignored, "test"));
    EXPECT_EQ(line(),
              R"({ "type": "test", "event": "discovered", "name": "ignored::with_message", )"
              R"("ignore": true, "ignore_message": "needs a \"GPU\"", )"
              R"("source_path": "fixture/dir\\tests.cpp", "start_line": 12, "start_col": 1, )"
              R"("end_line": 12, "end_col": 40 })");

    // The second argument becomes the type of the line as given. Without a message, ignore_message
    // is still present, as an empty string.
    ASSERT_TRUE(report_.on_test_discovered(test_named("bench::short"), "benchmark"));
    EXPECT_EQ(line(), R"({ "type": "benchmark", "event": "discovered", "name": "bench::short", )"
                      R"("ignore": false, "ignore_message": "", "source_path": "src/lib.cpp", )"
                      R"("start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 })");

    // The total is tests plus benchmarks, 7 + 2 = 9. The 3 ignored are not added to it.
    DiscoveryTally discovery;
    discovery.tests = 7;
    discovery.benchmarks = 2;
    discovery.ignored = 3;
    ASSERT_TRUE(report_.on_discovery_finish(discovery));
    EXPECT_EQ(line(), R"({ "type": "suite", "event": "completed", "tests": 7, "benchmarks": 2, )"
                      R"("total": 9, "ignored": 3 })");
}

TEST_F(JsonReportTest, SuiteStartedLineCarriesTheSeedOnlyWhenShuffled) {
    ASSERT_TRUE(report_.on_run_start(1, std::nullopt));
    EXPECT_EQ(line(), R"({ "type": "suite", "event": "started", "test_count": 1 })");
    // The seed is the largest 64-bit unsigned value. It has to be printed as an integer, because a
    // double cannot hold it exactly. Without a seed, as above, the key is left out rather than
    // written as null.
    ASSERT_TRUE(report_.on_run_start(240, 18446744073709551615u));
    EXPECT_EQ(line(), R"({ "type": "suite", "event": "started", "test_count": 240, )"
                      R"("shuffle_seed": 18446744073709551615 })");
}

TEST_F(JsonReportTest, StartedAndTimeoutLinesEscapeOddNames) {
    ASSERT_TRUE(report_.on_test_start(test_named("weird::tab\tname")));
    EXPECT_EQ(line(), R"({ "type": "test", "event": "started", "name": "weird::tab\tname" })");
    ASSERT_TRUE(report_.on_running_long(test_named("weird::quote\"name")));
    EXPECT_EQ(line(), R"({ "type": "test", "event": "timeout", "name": "weird::quote\"name" })");
    ASSERT_TRUE(report_.on_test_start(test_named("weird::esc\x1bname")));
    EXPECT_EQ(line(), R"({ "type": "test", "event": "started", "name": "weird::esc\u001bname" })");
    ASSERT_TRUE(report_.on_test_start(test_named("weird::\xC3\xBCn\xC3\xAF")));
    // An ordinary literal is needed here, since a raw string would not turn \xC3\xBC into bytes.
    // Well-formed UTF-8 stays as it is.
    EXPECT_EQ(
        line(),
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"weird::\xC3\xBCn\xC3\xAF\" }");
}

// Names and messages are bytes as much as captured output is; a line must stay UTF-8.
TEST_F(JsonReportTest, IllFormedUtf8InNamesAndMessagesIsReplaced) {
    // The name ends in a lead byte without its continuation, and the message holds a byte that
    // UTF-8 never uses; each becomes one U+FFFD. escape_json_text lets such bytes through, so the
    // replacement is a step of its own.
    ASSERT_TRUE(report_.on_test_finished(
        test_named("bad::\xC3"), outcome::FailedWithMessage{"m\xFF!"}, std::nullopt, "", tally_));
    EXPECT_EQ(line(),
              "{ \"type\": \"test\", \"name\": \"bad::\xEF\xBF\xBD\", \"event\": \"failed\", "
              "\"message\": \"m\xEF\xBF\xBD!\" }");
}

struct ResultCase {
    const char* label;
    TestOutcome outcome;
    // This goes into the test case, not the outcome: outcome::Ignored holds no text, and the
    // report takes the reason from the declaration.
    std::optional<std::string> ignore_message;
    std::optional<Duration> exec_time;
    std::string output;
    // Copied into the tally, where the report looks it up when a test has passed.
    bool show_passing_output;
    std::string expected;
};

TEST_F(JsonReportTest, ResultLineForEachOutcome) {
    const std::string head = R"({ "type": "test", "name": "t::x", "event": )";
    // Keys come in a fixed order: exec_time, stdout, then message or reason. A key without a value
    // is omitted. Failures include their output whenever it is not empty, passing tests just when
    // show_passing_output is set. A timed-out test has the event failed and is told apart by its
    // reason.
    const std::vector<ResultCase> cases = {
        {"ok", outcome::Ok{}, {}, {}, "", false, head + R"("ok" })"},
        {"ok with time",
         outcome::Ok{},
         {},
         milliseconds(12),
         "",
         false,
         head + R"("ok", "exec_time": 0.012 })"},
        {"ok hides its output", outcome::Ok{}, {}, {}, "hello\n", false, head + R"("ok" })"},
        {"ok shows its output",
         outcome::Ok{},
         {},
         {},
         "hello\n",
         true,
         head + R"("ok", "stdout": "hello\n" })"},
        {"failed with output",
         outcome::Failed{},
         {},
         seconds(2),
         "\nthread 't::x' panicked\n",
         false,
         head + R"("failed", "exec_time": 2, "stdout": "\nthread 't::x' panicked\n" })"},
        {"failed without output", outcome::Failed{}, {}, {}, "", false, head + R"("failed" })"},
        {"invalid utf-8 output",
         outcome::Failed{},
         {},
         {},
         "bad \xff\xfe bytes\n",
         false,
         head + "\"failed\", \"stdout\": \"bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\\n\" }"},
        {"failed with message",
         outcome::FailedWithMessage{
             "panic did not contain expected string\n      panic message: \"bang\""},
         {},
         {},
         "",
         false,
         head + R"("failed", "message": "panic did not contain expected string\n      )"
                R"(panic message: \"bang\"" })"},
        {"failed with message and output",
         outcome::FailedWithMessage{"m"},
         {},
         nanoseconds(1),
         "o",
         false,
         head + R"("failed", "exec_time": 0.000000001, "stdout": "o", "message": "m" })"},
        {"ignored", outcome::Ignored{}, {}, {}, "", false, head + R"("ignored" })"},
        {"ignored with message",
         outcome::Ignored{},
         "needs a GPU",
         {},
         "",
         false,
         head + R"("ignored", "message": "needs a GPU" })"},
        {"timed fail",
         outcome::TimedFail{},
         {},
         seconds(61),
         "late\n",
         false,
         head +
             R"("failed", "exec_time": 61, "stdout": "late\n", "reason": "time limit exceeded" })"},
    };
    for (const ResultCase& c : cases) {
        // The test case is new for each row, but the tally belongs to the fixture, so the flag is
        // set each time; otherwise the row that shows passing output would affect the rows after
        // it.
        TestCase test_case = test_named("t::x");
        test_case.ignore_message = c.ignore_message;
        tally_.show_passing_output = c.show_passing_output;
        ASSERT_TRUE(report_.on_test_finished(test_case, c.outcome, c.exec_time, c.output, tally_));
        // A mismatch does not end the loop. line() has already emptied the list by then, so the
        // next row starts from a clean state and is still checked.
        EXPECT_EQ(line(), c.expected) << c.label;
    }
}

TEST_F(JsonReportTest, BenchmarkLineHasMedianDeviationAndThroughputOnly) {
    // Deviation is max minus min: 1212.25 - 1200 = 12.25. The median is copied and need not lie
    // between the two here. The time and output passed below must not appear in the line.
    BenchMeasurement measurement;
    measurement.summary.median = 1234.5;
    measurement.summary.min = 1200;
    measurement.summary.max = 1212.25;
    ASSERT_TRUE(report_.on_test_finished(test_named("bench::short"), outcome::Bench{measurement},
                                         milliseconds(5), "ignored output", tally_));
    EXPECT_EQ(line(), R"({ "type": "bench", "name": "bench::short", "median": 1234.5, )"
                      R"("deviation": 12.25 })");

    // The figure is printed unchanged under the key mib_per_second. While no throughput was set,
    // the key was absent.
    measurement.mb_per_second = 812;
    ASSERT_TRUE(report_.on_test_finished(test_named("bench::short"), outcome::Bench{measurement},
                                         std::nullopt, "", tally_));
    EXPECT_EQ(line(), R"({ "type": "bench", "name": "bench::short", "median": 1234.5, )"
                      R"("deviation": 12.25, "mib_per_second": 812 })");
}

TEST_F(JsonReportTest, SuiteFinishedLineGivesTheRunsSuccess) {
    // Distinct counts show that no two fields are swapped, and 250 ms becomes 0.25. The returned
    // value is the run's success, separate from whether the write worked, so the test checks
    // result first and *result after it.
    tally_.passed = 3;
    tally_.ignored = 2;
    tally_.measured = 1;
    tally_.filtered_out = 200;
    tally_.elapsed = milliseconds(250);
    auto result = report_.on_run_finish(tally_);
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_EQ(line(),
              R"({ "type": "suite", "event": "ok", "passed": 3, "failed": 0, "ignored": 2, )"
              R"("measured": 1, "filtered_out": 200, "exec_time": 0.25 })");

    // One failure is enough to turn both the event and the returned value; the other counts stay
    // as they were.
    tally_.failed = 1;
    result = report_.on_run_finish(tally_);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(line(),
              R"({ "type": "suite", "event": "failed", "passed": 3, "failed": 1, "ignored": 2, )"
              R"("measured": 1, "filtered_out": 200, "exec_time": 0.25 })");
}

TEST(JsonReportErrors, AWriteErrorIsReturned) {
    // This writer refuses each write, so each operation below must hand the error back to its
    // caller. An earlier failure does not make later calls report success.
    JsonReport report(ConsoleOutput::to_writer(
        [](std::string_view) -> runtime::IoStatus {
            return std::unexpected(runtime::IoError{runtime::IoErrorKind::BrokenPipe, 32, "x"});
        },
        std::nullopt));
    const auto started = report.on_run_start(1, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, runtime::IoErrorKind::BrokenPipe);
    EXPECT_FALSE(report.on_test_finished(TestCase{}, outcome::Ok{}, std::nullopt, "", RunTally{}));
    // A failed write must come back as an error and not as the value false, which would mean that
    // tests had failed.
    const auto finished = report.on_run_finish(RunTally{});
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind, runtime::IoErrorKind::BrokenPipe);
}

}  // namespace
}  // namespace kestro::runner
