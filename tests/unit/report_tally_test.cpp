// The run driver's event handler (log line, on_test_finished before the tally counts, tally
// update), the log file, and the texts of figures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/unit/report_test_support.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

// Records what on_test_finished saw of the tally, and fails on request.
struct ProbeFormatter final : ReportFormatter {
    // One entry per call, in call order. A result entry ends in passed/failed/ignored/measured as
    // the tally stood at that moment, so the order of formatter and tally work can be read from
    // the text.
    std::vector<std::string> seen;
    bool fail_results = false;

    runtime::IoStatus on_run_start(std::size_t count, std::optional<std::uint64_t>) override {
        seen.push_back("start " + std::to_string(count));
        return {};
    }
    runtime::IoStatus on_test_start(const TestCase& t) override {
        seen.push_back("started " + t.name.text);
        return {};
    }
    runtime::IoStatus on_running_long(const TestCase& t) override {
        seen.push_back("long " + t.name.text);
        return {};
    }
    // The tally arrives as a const reference that the handler updates after this call returns, so
    // the counts copied here don't yet include the test being reported.
    runtime::IoStatus on_test_finished(const TestCase& t, const TestOutcome&,
                                       std::optional<Duration>, std::string_view output,
                                       const RunTally& tally) override {
        seen.push_back("result " + t.name.text + " [" + std::string(output) + "] " +
                       std::to_string(tally.passed) + "/" + std::to_string(tally.failed) + "/" +
                       std::to_string(tally.ignored) + "/" + std::to_string(tally.measured));
        // The entry is recorded before the error is returned, so a failing call still shows up in
        // seen.
        if (fail_results) {
            return std::unexpected(runtime::IoError{runtime::IoErrorKind::StorageFull, 28, "x"});
        }
        return {};
    }
    runtime::IoResult<bool> on_run_finish(const RunTally&) override { return true; }
};

using kestro::testing::read_file;
using kestro::testing::TempDir;

// Sends one event of each kind and one result of each outcome. Each result line must show the
// counts left by the results before it: "a" passes but sees 0/0/0/0, and its pass first appears in
// the line of "b" as 1/0/0/0.
TEST(RunEventHandler, TallyAndFormatterCallsInOrder) {
    ProbeFormatter probe;
    RunTally tally;
    tally.show_passing_output = true;
    // Reaches the tally only. No entry appears in seen for it, which is why the expected list
    // opens with "start 6".
    ASSERT_TRUE(handle_run_event(event::FilteredOut{4}, probe, tally));
    // The count goes two ways: to on_run_start as an argument and into tally.total.
    ASSERT_TRUE(handle_run_event(event::Selected{6, std::nullopt}, probe, tally));
    ASSERT_TRUE(handle_run_event(event::Started{test_named("a")}, probe, tally));
    ASSERT_TRUE(handle_run_event(event::RunningLong{test_named("a")}, probe, tally));
    ASSERT_TRUE(handle_run_event(completed(test_named("a"), outcome::Ok{}, "out a"), probe, tally));
    ASSERT_TRUE(handle_run_event(completed(test_named("b"), outcome::Failed{}), probe, tally));
    ASSERT_TRUE(
        handle_run_event(completed(ignored_named("c", "gpu"), outcome::Ignored{}), probe, tally));
    ASSERT_TRUE(handle_run_event(
        completed(benchmark_named("d"), outcome::Bench{measurement(1, 1, 1)}), probe, tally));
    // A time limit failure raises tally.failed like other failures, but its entry goes into
    // time_limit_failures instead of failures.
    ASSERT_TRUE(
        handle_run_event(completed(test_named("e"), outcome::TimedFail{}, "slow"), probe, tally));
    // The message is added to the stored copy only: the formatter gets "line\n" while the tally
    // keeps "line\nnote: why".
    ASSERT_TRUE(handle_run_event(
        completed(test_named("f"), outcome::FailedWithMessage{"why"}, "line\n"), probe, tally));

    EXPECT_EQ(probe.seen, (std::vector<std::string>{
                              "start 6",
                              "started a",
                              "long a",
                              "result a [out a] 0/0/0/0",
                              "result b [] 1/0/0/0",
                              "result c [] 1/1/0/0",
                              "result d [] 1/1/1/0",
                              "result e [slow] 1/1/1/1",
                              // The note is the tally's, not part of what the formatter gets.
                              "result f [line\n] 1/2/1/1",
                          }));
    EXPECT_EQ(tally.filtered_out, 4u);
    EXPECT_EQ(tally.total, 6u);
    EXPECT_EQ(tally.passed, 1u);
    // Counts b, e and f. The failures list holds just b and f, so the number of failed tests can't
    // be taken from its size.
    EXPECT_EQ(tally.failed, 3u);
    EXPECT_EQ(tally.ignored, 1u);
    EXPECT_EQ(tally.measured, 1u);
    ASSERT_EQ(tally.successes.size(), 1u);
    EXPECT_EQ(tally.successes[0].output, "out a");
    ASSERT_EQ(tally.failures.size(), 2u);
    EXPECT_EQ(tally.failures[0].test_case.name.text, "b");
    EXPECT_EQ(tally.failures[1].output, "line\nnote: why");
    ASSERT_EQ(tally.ignores.size(), 1u);
    EXPECT_EQ(tally.ignores[0].test_case.name.text, "c");
    ASSERT_EQ(tally.time_limit_failures.size(), 1u);
    EXPECT_EQ(tally.time_limit_failures[0].output, "slow");
}

// Only what the report shows at the end stays in memory until then.
TEST(RunEventHandler, KeepsAPassingTestsOutputOnlyWhenTheReportShowsIt) {
    // Both settings run the same two results, which shows that the flag affects passing tests
    // alone: the output of the failed "b" is kept either way.
    for (const bool shown : {false, true}) {
        ProbeFormatter probe;
        RunTally tally;
        tally.show_passing_output = shown;
        ASSERT_TRUE(
            handle_run_event(completed(test_named("a"), outcome::Ok{}, "out a"), probe, tally));
        ASSERT_TRUE(
            handle_run_event(completed(test_named("b"), outcome::Failed{}, "out b"), probe, tally));
        // Every formatter still gets the output with the result.
        EXPECT_EQ(probe.seen, (std::vector<std::string>{"result a [out a] 0/0/0/0",
                                                        "result b [out b] 1/0/0/0"}));
        // The entry itself is kept whatever the flag says, since the list of passed names needs
        // it. With the flag off just its output is dropped.
        ASSERT_EQ(tally.successes.size(), 1u);
        EXPECT_EQ(tally.successes[0].output, shown ? "out a" : "") << shown;
        EXPECT_EQ(tally.failures.at(0).output, "out b");
    }
}

// The note is appended to the output as it stands, with no line break put in between. Output that
// ends in a newline gives the note its own line, while "partial" runs straight into it.
TEST(RunEventHandler, NoteJoinsTheLastLineOfTheOutput) {
    const struct {
        const char* output;
        const char* entry;
    } cases[] = {{"", "note: m"}, {"partial", "partialnote: m"}, {"line\n", "line\nnote: m"}};
    for (const auto& c : cases) {
        ProbeFormatter probe;
        RunTally tally;
        ASSERT_TRUE(handle_run_event(
            completed(test_named("f"), outcome::FailedWithMessage{"m"}, c.output), probe, tally));
        ASSERT_EQ(tally.failures.size(), 1u);
        EXPECT_EQ(tally.failures[0].output, c.entry);
    }
}

// The handler calls the formatter before it counts. When that call fails, the handler returns the
// same error and skips the update, so neither the count nor the list of successes changes.
TEST(RunEventHandler, AFailingFormatterLeavesTheTallyUntouched) {
    ProbeFormatter probe;
    probe.fail_results = true;
    RunTally tally;
    const auto status = handle_run_event(completed(test_named("a"), outcome::Ok{}), probe, tally);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, runtime::IoErrorKind::StorageFull);
    EXPECT_EQ(tally.passed, 0u);
    EXPECT_TRUE(tally.successes.empty());
}

// A log line is the outcome text, the name, then the time in angle brackets if one was measured. A
// message follows the outcome after a colon, ahead of the name, as in "failed: boom c <1.500s>".
// Times have three decimals, so 12ms reads 0.012s.
TEST(RunEventHandler, LogLinesOfEveryOutcome) {
    TempDir dir;
    ProbeFormatter probe;
    RunTally tally;
    auto log = LogFile::create(dir.file("log"));
    ASSERT_TRUE(log);
    // The handler writes log lines when the tally holds a log file. Moving it in makes the tally
    // its owner.
    tally.log_file.emplace(std::move(*log));
    // Returns nothing because ASSERT_TRUE needs a void function. A failed assertion therefore
    // leaves just this lambda, and the results after it are still sent.
    const auto complete = [&](TestCase t, TestOutcome o, std::optional<Duration> time) {
        ASSERT_TRUE(
            handle_run_event(completed(std::move(t), std::move(o), "", time), probe, tally));
    };
    complete(test_named("a"), outcome::Ok{}, std::nullopt);
    complete(test_named("b"), outcome::Failed{}, 12ms);
    complete(test_named("c"), outcome::FailedWithMessage{"boom"}, 1500ms);
    complete(ignored_named("d", std::nullopt), outcome::Ignored{}, std::nullopt);
    complete(ignored_named("e", "needs a GPU"), outcome::Ignored{}, std::nullopt);
    // The benchmark line uses the same text as bench_summary: the spread is max minus min, here 12
    // - 0 = 12.00.
    complete(benchmark_named("f"), outcome::Bench{measurement(1234.5, 0, 12)}, std::nullopt);
    complete(test_named("g"), outcome::TimedFail{}, 2s);
    // Destroys the log file object before the file is read back, so the check doesn't depend on
    // when its writes reach the disk.
    tally.log_file.reset();
    EXPECT_EQ(read_file(dir.file("log")),
              "ok a\n"
              "failed b <0.012s>\n"
              "failed: boom c <1.500s>\n"
              "ignored d\n"
              "ignored: needs a GPU e\n"
              "      1,234.50 ns/iter (+/- 12.00) f\n"
              "failed (time limit exceeded) g <2.000s>\n");
}

// Two files test two things: the existing one must lose its longer old text, and the new one must
// get its permissions from the umask.
TEST(LogFile, TruncatesAndAppliesTheUmask) {
    TempDir dir;
    const std::string path = dir.file("log");
    { std::ofstream(path) << "old contents that are longer"; }
    // The umask belongs to the whole process, so the old value is kept and put back once both
    // files have been opened.
    const mode_t old_mask = umask(027);
    {
        auto log = LogFile::create(path);
        ASSERT_TRUE(log);
        ASSERT_TRUE(log->write("new\n"));
    }
    const std::string fresh = dir.file("fresh");
    // The LogFile is a temporary and is gone at the end of the statement. The file stays behind
    // for the permission check.
    ASSERT_TRUE(LogFile::create(fresh));
    umask(old_mask);
    EXPECT_EQ(read_file(path), "new\n");
    struct stat info {};
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. With umask 027, group write and all access
    // for others are cleared: 0666 & ~027 = 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Callers get both a portable kind and the system's own error number, so both are checked.
TEST(LogFile, MissingDirectoryIsNotFound) {
    auto log = LogFile::create("/nonexistent-kestro-dir/log");
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error().kind, runtime::IoErrorKind::NotFound);
    EXPECT_EQ(log.error().os_code, ENOENT);
}

// Figures have two decimals and a comma between groups of three digits. Inner groups keep their
// leading zeros: 1000001.5 becomes 1,000,001.50. The group count comes from the unrounded value,
// so 999.999 is still a single group when it rounds up to 1000.00.
TEST(FigureTexts, GroupThousands) {
    const struct {
        double n;
        const char* text;
    } cases[] = {
        {0.25, "0.25"},
        {56, "56.00"},
        {1005, "1,005.00"},
        {1234567.891, "1,234,567.89"},
        {1e9, "1,000,000,000.00"},
        {999.999, "1000.00"},  // rounding happens after the groups are chosen
        {1000, "1,000.00"},
        {1000001.5, "1,000,001.50"},
        {0, "0.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(group_thousands(c.n), c.text) << c.n;
    }
}

// The median is right-aligned in 14 columns, the spread is max minus min (112 - 100 = 12.00), and
// the throughput part appears only when it isn't zero. The last case needs 18 columns and pushes
// the rest of the line to the right.
TEST(FigureTexts, BenchSummary) {
    EXPECT_EQ(bench_summary(measurement(1234.5, 100, 112)), "      1,234.50 ns/iter (+/- 12.00)");
    EXPECT_EQ(bench_summary(measurement(5, 5, 5, 320)),
              "          5.00 ns/iter (+/- 0.00) = 320 MB/s");
    // A median wider than the field is not cut.
    EXPECT_EQ(bench_summary(measurement(123456789012.0, 0, 1)),
              "123,456,789,012.00 ns/iter (+/- 1.00)");
}

// The second argument is the number of decimals. Rounding may carry into the whole seconds, as
// 9.9996s at three decimals gives 10.000s, and longer times aren't split into minutes.
TEST(FigureTexts, FormatSeconds) {
    EXPECT_EQ(format_seconds(12ms, 3), "0.012s");
    EXPECT_EQ(format_seconds(0ns, 2), "0.00s");
    EXPECT_EQ(format_seconds(1'234'500'000ns, 2), "1.23s");
    EXPECT_EQ(format_seconds(1'235'000'000ns, 2), "1.24s");  // half rounds up
    EXPECT_EQ(format_seconds(9'999'600'000ns, 3), "10.000s");
    EXPECT_EQ(format_seconds(61s, 3), "61.000s");
}

// Plain tests don't widen the column: the 21 characters of the first name are ignored and
// "b::longer" sets the width to 9. Without benchmarks the width is 0.
TEST(NameWidth, LongestBenchmarkNameOnly) {
    const std::vector<TestCase> tests = {test_named("a_very_long_test_name"),
                                         benchmark_named("b::x"), benchmark_named("b::longer")};
    EXPECT_EQ(name_width(tests), 9u);
    EXPECT_EQ(name_width(std::vector<TestCase>{test_named("abc")}), 0u);
}

}  // namespace
}  // namespace kestro::runner
