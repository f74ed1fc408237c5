// The pretty and terse reports over the runner fixture's table: progress lines of marks, result
// sections with captured output, ignored tests, labels, benchmarks and time suffixes.
#include <gtest/gtest.h>

#include "tests/e2e/report_support.hpp"
#include "tests/support/run_output.hpp"

namespace kestro::testing {
namespace {

// Both lists are taken by value and moved on, so a caller such as FailuresAmongOtherResults can
// pass its own list and still use it for a second run. Leaving out `env` adds no variables for the
// runner.
ProcessResult run_fixture(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return run_executable("runner_fixture", std::move(args), std::move(env));
}

TEST(FixtureReports, TerseProgressOverTwoHundredPasses) {
    // A full row of terse marks is 87 wide and ends with the running count: 87, then 87 + 87 =
    // 174. The remaining 200 - 174 = 26 marks form a short row, which gets no count.
    const std::string expected = "\nrunning 200 tests\n" + std::string(87, '.') + " 87/200\n" +
                                 std::string(87, '.') + " 174/200\n" + std::string(26, '.') +
                                 fixture_summary(200, 0, 0, 0, 200);
    // With four threads the tests may finish in a different order, but a pass prints the same dot
    // whichever test it belongs to, so one expected text serves both thread counts.
    for (const std::string threads : {"1", "4"}) {
        const ProcessResult r = run_fixture({"-q", "pass::", "--test-threads", threads});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(normalize_report(r.out), expected) << threads << " threads";
    }
}

TEST(FixtureReports, ShowOutputListsSuccessesWithTheirOutput) {
    // The names stand in the order the report prints them, since the loop below builds the
    // progress lines from this list. A new name also needs its output and its list entry in
    // `sections`, and the counts of 4 raised.
    const std::vector<std::string> names = {"capture::child_thread", "capture::invalid_utf8",
                                            "capture::iostream", "capture::stdout_and_stderr"};
    // A section is headed stdout but also holds what went to stderr, in the order it was written.
    // The two groups of three escaped bytes are U+FFFD, the replacement character, in place of
    // bytes that are not valid UTF-8. The heading `successes:` comes twice: over the outputs, then
    // over the bare names.
    const std::string sections =
        "\nsuccesses:\n"
        "\n---- capture::child_thread stdout ----\nfrom child thread\n\n"
        "---- capture::invalid_utf8 stdout ----\nbad \xef\xbf\xbd\xef\xbf\xbd bytes\n\n"
        "---- capture::iostream stdout ----\nvia iostream\nvia cerr\n\n"
        "---- capture::stdout_and_stderr stdout ----\nto stdout\nto stderr\nto stdout again\n\n"
        "\nsuccesses:\n"
        "    capture::child_thread\n"
        "    capture::invalid_utf8\n"
        "    capture::iostream\n"
        "    capture::stdout_and_stderr\n";
    for (const bool terse : {false, true}) {
        std::vector<std::string> args = {"--show-output", "--exact", "--test-threads", "1"};
        args.insert(args.end(), names.begin(), names.end());
        if (terse) {
            args.push_back("-q");
        }
        const ProcessResult r = run_fixture(args);
        std::string lines;
        for (const auto& name : names) {
            // Four passes add up to `....` in terse mode and to four whole lines in pretty mode;
            // the sections and the summary that follow are the same for both.
            lines += terse ? "." : "test " + name + " ... ok\n";
        }
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(normalize_report(r.out),
                  "\nrunning 4 tests\n" + lines + sections + fixture_summary(4, 0, 0, 0, 4))
            << (terse ? "terse" : "pretty");
    }
}

TEST(FixtureReports, IgnoredTestsWithAndWithoutMessage) {
    const ProcessResult pretty =
        run_fixture({"--exact", "ignored::plain", "ignored::with_message"});
    EXPECT_EQ(pretty.exit_status, 0);
    EXPECT_EQ(normalize_report(pretty.out),
              "\nrunning 2 tests\n"
              "test ignored::plain ... ignored\n"
              "test ignored::with_message ... ignored, needs a GPU\n" +
                  fixture_summary(0, 0, 2, 0, 2));

    const ProcessResult terse = run_fixture({"-q", "--exact", "ignored::with_message"});
    EXPECT_EQ(terse.exit_status, 0);
    // A terse mark has no room for the message, so the name and the message come after the
    // summary, whereas the pretty format ends the test's own line with the message.
    EXPECT_EQ(normalize_report(terse.out),
              "\nrunning 1 test\ni" + fixture_summary(0, 0, 1, 0, 1) +
                  "test: ignored::with_message, ignore_message: needs a GPU\n\n");
}

TEST(FixtureReports, ModeLabels) {
    // The arguments are the bare names. Labels such as ` - compile fail` and ` - should panic` are
    // added by the report and are not part of what --exact matches; the runnable example gets no
    // label.
    const ProcessResult r = run_fixture(
        {"--exact", "--test-threads", "1", "docs/guide.md - compile_fail_example (line 12)",
         "docs/guide.md - compile_only_example (line 30)",
         "docs/guide.md - runnable_example (line 3)", "panic::expected"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(normalize_report(r.out),
              "\nrunning 4 tests\n"
              "test docs/guide.md - compile_fail_example (line 12) - compile fail ... ok\n"
              "test docs/guide.md - compile_only_example (line 30) - compile ... ok\n"
              "test docs/guide.md - runnable_example (line 3) ... ok\n"
              "test panic::expected - should panic ... ok\n" +
                  fixture_summary(4, 0, 0, 0, 4));
}

TEST(FixtureReports, BenchmarkLinesArePaddedToTheLongestBenchmarkName) {
    const std::string long_name = "bench::a_long_benchmark_name";
    const std::string short_name = "bench::short";
    // The long name has 28 characters and the short one 12, which gives 16 spaces. The sizes are
    // unsigned, so long_name must stay the longer of the two or the difference wraps to a huge
    // count.
    const std::string padding(long_name.size() - short_name.size(), ' ');
    // Just the second benchmark reports a throughput. Both are counted as measured and not as
    // passed, hence the 2 in the fourth place of the summary.
    const std::string expected =
        "\nrunning 2 tests\n"
        "test " +
        long_name +
        " ... bench: F ns/iter (+/- F)\n"
        "test " +
        short_name + padding + " ... bench: F ns/iter (+/- F) = F MB/s\n" +
        fixture_summary(0, 0, 0, 2, 2);
    // Benchmarks have no terse mark: with -q they print the same full lines, so both modes share
    // one expected text.
    for (const bool terse : {false, true}) {
        std::vector<std::string> args = {"--bench", "bench::", "--test-threads", "1"};
        if (terse) {
            args.push_back("-q");
        }
        const ProcessResult r = run_fixture(args);
        EXPECT_EQ(r.exit_status, 0);
        // Timings differ between runs, so each figure becomes F before the comparison. That also
        // removes the spaces that align the median, while the padding after the benchmark's name
        // stays and is still checked.
        EXPECT_EQ(normalize_bench(normalize_report(r.out)), expected)
            << (terse ? "terse" : "pretty");
    }
}

TEST(FixtureReports, TimeSuffixesWithReportTime) {
    const ProcessResult r =
        run_fixture({"-Z", "unstable-options", "--report-time", "--exact", "--test-threads", "1",
                     "kinds::unknown", "slow::sleep_70ms"},
                    {"KESTRO_UNSTABLE_OPTIONS=1"});
    EXPECT_EQ(r.exit_status, 0);
    // A sleep of 70 ms cannot take 0.000s: the zeros are what normalize_report leaves. The test
    // therefore checks that the suffix is there and how it is written, not the time measured.
    EXPECT_EQ(normalize_report(r.out),
              "\nrunning 2 tests\n"
              "test kinds::unknown ... ok <0.000s>\n"
              "test slow::sleep_70ms ... ok <0.000s>\n" +
                  fixture_summary(2, 0, 0, 0, 2));
}

TEST(FixtureReports, FailuresAmongOtherResults) {
    // fail::status_3 is named before fail::error_text, yet the report shows error_text first, so
    // the order of the arguments does not decide the order of the results.
    const std::vector<std::string> args = {"--exact",        "--test-threads",    "1",
                                           "fail::status_3", "fail::error_text",  "ignored::plain",
                                           "pass::000",      "weird::quote\"name"};
    // Both formats end with this text. Its summary counts 2 passes (pass::000 and the name with a
    // quote), 2 failures and 1 ignored test, 5 in total.
    const std::string sections =
        "\nfailures:\n"
        "\n---- fail::error_text stdout ----\n"
        "Error: something went wrong\n"
        "\n---- fail::status_3 stdout ----\n"
        "Error: the test returned a termination value with a non-zero status code (3) which "
        "indicates a failure\n"
        "\n"
        "\nfailures:\n"
        "    fail::error_text\n"
        "    fail::status_3\n" +
        fixture_summary(2, 2, 1, 0, 5);
    const ProcessResult pretty = run_fixture(args);
    EXPECT_EQ(pretty.exit_status, 101);
    EXPECT_EQ(normalize_report(pretty.out),
              "\nrunning 5 tests\n"
              "test fail::error_text ... FAILED\n"
              "test fail::status_3 ... FAILED\n"
              "test ignored::plain ... ignored\n"
              "test pass::000 ... ok\n"
              "test weird::quote\"name ... ok\n" +
                  sections);

    std::vector<std::string> terse_args = args;
    terse_args.push_back("-q");
    const ProcessResult terse = run_fixture(terse_args);
    EXPECT_EQ(terse.exit_status, 101);
    // In terse mode a failure takes a line of its own with the full name instead of a mark, so
    // marks remain just for the ignored test and the two passes: `i..`.
    EXPECT_EQ(normalize_report(terse.out),
              "\nrunning 5 tests\n"
              "fail::error_text --- FAILED\n"
              "fail::status_3 --- FAILED\n"
              "i.." +
                  sections);
}

TEST(FixtureReports, FailFastEndsWithFewerResultsThanSelected) {
    // One thread is needed here: with more, pass::000 could already be running when the failure
    // becomes known, and its result would then turn up in the report.
    const ProcessResult r = run_fixture({"-Z", "unstable-options", "--fail-fast", "--exact",
                                         "--test-threads", "1", "fail::error_text", "pass::000"},
                                        {"KESTRO_UNSTABLE_OPTIONS=1"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    // The run-start line and the last argument of fixture_summary still count both selected tests,
    // although one result is all that was reported; pass::000 gets no line.
    EXPECT_EQ(normalize_report(r.out),
              "\nrunning 2 tests\n"
              "test fail::error_text ... FAILED\n"
              "\nfailures:\n"
              "\n---- fail::error_text stdout ----\n"
              "Error: something went wrong\n"
              "\n"
              "\nfailures:\n"
              "    fail::error_text\n" +
                  fixture_summary(0, 1, 0, 0, 2));
}

}  // namespace
}  // namespace kestro::testing
