// End-to-end runs of build/runner_fixture that pin down the run engine: selection, ignored modes,
// capture, the outcome rules, the shuffle order, stopping early, time limits, benchmarks, and
// the processes that abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_output.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

// A plain pointer, so in a concatenation the operand beside it has to be a `std::string`. That is
// why the expected texts that include it wrap their first literal.
constexpr const char* backtrace_note =
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n";

// Runs the fixture with the given arguments. `unstable` just adds the environment variable that
// permits unstable options; the test still has to pass `-Z unstable-options` itself, as the
// shuffle, fail-fast and time tests do.
ProcessResult run_fixture(std::vector<std::string> args, bool unstable = false,
                          std::vector<std::string> extra_env = {}) {
    if (unstable) {
        extra_env.push_back("KESTRO_UNSTABLE_OPTIONS=1");
    }
    return run_executable("runner_fixture", std::move(args), std::move(extra_env));
}

// "line:column" of a test's declaration macro in a fixture source, the position that the
// "did not panic" message names.
std::string declaration_of(const std::string& file, const std::string& declaration) {
    // The position is looked up in the source when the test runs, so edits above a declaration do
    // not break the expected text. The fixture must have been built from this same source tree, or
    // the two positions differ.
    std::ifstream in(std::string(KESTRO_SOURCE_DIR) + "/fixture/" + file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const auto column = line.find(declaration); column != std::string::npos) {
            return std::to_string(number) + ":" + std::to_string(column + 1);
        }
    }
    // Records the failure without leaving the calling test, which goes on with an empty position
    // and then fails its comparison as well.
    ADD_FAILURE() << declaration << " not found in " << file;
    return "";
}

// Sorting drops the order of the lines but keeps duplicates, so two reports compare equal when
// they hold the same lines equally often. A line end at the end of the text adds no empty line.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::ranges::sort(lines);
    return lines;
}

// The 3 that the test returned appears in the error text, while the process itself exits with 101,
// the runner's status for a failed run.
TEST(FixtureRun, ReturnedStatusFailsTheRun) {
    const ProcessResult r = run_fixture({"--test-threads", "1", "--exact", "fail::status_3"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize(r.out),
              "\nrunning 1 test\n"
              "test fail::status_3 ... FAILED\n"
              "\nfailures:\n"
              "\n---- fail::status_3 stdout ----\n"
              "Error: the test returned a termination value with a non-zero status code (3) which "
              "indicates a failure\n"
              "\n"
              "\nfailures:\n"
              "    fail::status_3\n" +
                  fixture_summary(0, 1, 0, 0, 1));
}

// Covers a panic, a returned error and a returned status in one run. The backtrace note follows
// the assertion alone, because the other two fail without panicking, and their blocks hold just an
// `Error:` line.
TEST(FixtureRun, EveryWayOfFailing) {
    const ProcessResult r = run_fixture({"--test-threads", "1", "fail::"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize(r.out), std::string("\nrunning 3 tests\n"
                                            "test fail::assert_eq ... FAILED\n"
                                            "test fail::error_text ... FAILED\n"
                                            "test fail::status_3 ... FAILED\n"
                                            "\nfailures:\n"
                                            "\n---- fail::assert_eq stdout ----\n"
                                            "about to fail\n"
                                            "\nthread 'fail::assert_eq' (N) panicked at "
                                            "fixture/fail.cpp:L:C:\n"
                                            "assertion `left == right` failed\n"
                                            "  left: 2\n"
                                            " right: 3\n") +
                                    backtrace_note +
                                    "\n---- fail::error_text stdout ----\n"
                                    "Error: something went wrong\n"
                                    "\n---- fail::status_3 stdout ----\n"
                                    "Error: the test returned a termination value with a non-zero "
                                    "status code (3) which indicates a failure\n"
                                    "\n"
                                    "\nfailures:\n"
                                    "    fail::assert_eq\n"
                                    "    fail::error_text\n"
                                    "    fail::status_3\n" +
                                    fixture_summary(0, 3, 0, 0, 3));
}

TEST(FixtureRun, IgnoredTestsRunOnlyWhenAskedFor) {
    // Both tests are selected and counted but not run: the summary has 2 ignored, and the exit
    // status is 0, since ignoring is not a failure.
    const ProcessResult normal = run_fixture({"--test-threads", "1", "ignored::"});
    EXPECT_EQ(normal.exit_status, 0);
    EXPECT_EQ(normalize(normal.out),
              "\nrunning 2 tests\n"
              "test ignored::plain ... ignored\n"
              "test ignored::with_message ... ignored, needs a GPU\n" +
                  fixture_summary(0, 0, 2, 0, 2));

    // The filter selects ignored tests and no others, so the two modes have to give the same
    // report here. They would differ with an ordinary test in the selection, which `--ignored`
    // leaves out.
    for (const char* mode : {"--ignored", "--include-ignored"}) {
        const ProcessResult r = run_fixture({"--test-threads", "1", mode, "ignored::"});
        EXPECT_EQ(r.exit_status, 0) << mode;
        EXPECT_EQ(normalize(r.out),
                  "\nrunning 2 tests\n"
                  "test ignored::plain ... ok\n"
                  "test ignored::with_message ... ok\n" +
                      fixture_summary(2, 0, 0, 0, 2))
            << mode;
    }
}

TEST(FixtureRun, ExactFiltersMatchWholeNamesOnly) {
    // As a substring this filter would match the sleeping tests, but with `--exact` no test has
    // that whole name. A run that selects nothing still prints its header and summary and
    // succeeds.
    const ProcessResult none = run_fixture({"--exact", "slow::"});
    EXPECT_EQ(none.exit_status, 0);
    EXPECT_EQ(normalize(none.out), "\nrunning 0 tests\n" + fixture_summary(0, 0, 0, 0, 0));

    // Two exact names select both tests, and the report follows the sorted names, not the
    // arguments. The sort compares text and not numbers, so `sleep_150ms` precedes `sleep_70ms`
    // because '1' is less than '7'.
    const ProcessResult two =
        run_fixture({"--test-threads", "1", "--exact", "slow::sleep_70ms", "slow::sleep_150ms"});
    EXPECT_EQ(two.exit_status, 0);
    EXPECT_EQ(normalize(two.out),
              "\nrunning 2 tests\n"
              "test slow::sleep_150ms ... ok\n"
              "test slow::sleep_70ms ... ok\n" +
                  fixture_summary(2, 0, 0, 0, 2));
}

TEST(FixtureRun, SkipFiltersRemoveMatches) {
    // Repeated `--skip` options add up, and each matches a part of the name. What remains of
    // `kinds::` after both is a single test.
    const ProcessResult r =
        run_fixture({"--test-threads", "1", "--skip", "unknown", "--skip", "docs", "kinds::"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(normalize(r.out), "\nrunning 1 test\ntest kinds::integration ... ok\n" +
                                    fixture_summary(1, 0, 0, 0, 1));
}

TEST(FixtureRun, CaptureTakesPrintsIostreamsAndChildThreadsButNotRawWrites) {
    const ProcessResult r = run_fixture({"--test-threads", "1", "capture::"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    // The raw write bypasses the capture and lands between the test's name and its `ok`, a place
    // that is predictable because one thread runs the tests. In the failing test the captured text
    // has no line end, so the note is attached directly to "no newline". The other captured output
    // belongs to passing tests and is not shown.
    EXPECT_EQ(normalize(r.out),
              "\nrunning 6 tests\n"
              "test capture::child_thread ... ok\n"
              "test capture::invalid_utf8 ... ok\n"
              "test capture::iostream ... ok\n"
              "test capture::raw_descriptor ... raw descriptor\n"
              "ok\n"
              "test capture::should_panic_prints - should panic ... FAILED\n"
              "test capture::stdout_and_stderr ... ok\n"
              "\nfailures:\n"
              "\n---- capture::should_panic_prints stdout ----\n"
              "no newlinenote: test did not panic as expected at fixture/capture.cpp:" +
                  declaration_of("capture.cpp", "KESTRO_TEST(should_panic_prints") +
                  "\n"
                  "\nfailures:\n"
                  "    capture::should_panic_prints\n" +
                  fixture_summary(5, 1, 0, 0, 6));
}

TEST(FixtureRun, ShowOutputListsCapturedBytesOfPassingTests) {
    const ProcessResult r =
        run_fixture({"--test-threads", "1", "--show-output", "capture::child_thread",
                     "capture::iostream", "capture::invalid_utf8", "capture::stdout_and_stderr"});
    EXPECT_EQ(r.exit_status, 0);
    // Bytes that are not valid UTF-8 come out as U+FFFD, here twice, encoded as ef bf bd. Standard
    // output and standard error of one test share a block in the order they were written, and the
    // blocks are sorted by name whatever the order of the arguments.
    EXPECT_EQ(normalize(r.out),
              "\nrunning 4 tests\n"
              "test capture::child_thread ... ok\n"
              "test capture::invalid_utf8 ... ok\n"
              "test capture::iostream ... ok\n"
              "test capture::stdout_and_stderr ... ok\n"
              "\nsuccesses:\n"
              "\n---- capture::child_thread stdout ----\n"
              "from child thread\n\n"
              "---- capture::invalid_utf8 stdout ----\n"
              "bad \xef\xbf\xbd\xef\xbf\xbd bytes\n\n"
              "---- capture::iostream stdout ----\n"
              "via iostream\nvia cerr\n\n"
              "---- capture::stdout_and_stderr stdout ----\n"
              "to stdout\nto stderr\nto stdout again\n\n"
              "\nsuccesses:\n"
              "    capture::child_thread\n"
              "    capture::invalid_utf8\n"
              "    capture::iostream\n"
              "    capture::stdout_and_stderr\n" +
                  fixture_summary(4, 0, 0, 0, 4));
}

TEST(FixtureRun, NoCaptureWritesStraightThrough) {
    const ProcessResult r =
        run_fixture({"--test-threads", "1", "--no-capture", "capture::stdout_and_stderr",
                     "capture::iostream", "capture::child_thread"});
    EXPECT_EQ(r.exit_status, 0);
    // Without capture the two streams stay apart. `via cerr` comes first because
    // `capture::iostream` runs before `capture::stdout_and_stderr`, and the standard output below
    // has the remaining text inside the status lines.
    EXPECT_EQ(r.err, "via cerr\nto stderr\n");
    EXPECT_EQ(normalize(r.out),
              "\nrunning 3 tests\n"
              "test capture::child_thread ... from child thread\nok\n"
              "test capture::iostream ... via iostream\nok\n"
              "test capture::stdout_and_stderr ... to stdout\nto stdout again\n"
              "ok\n" +
                  fixture_summary(3, 0, 0, 0, 3));
}

TEST(FixtureRun, ExpectedPanicsAndTheirMismatches) {
    const ProcessResult r = run_fixture({"--test-threads", "1", "panic::"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    const std::string out = normalize(r.out);
    const std::string expected_lines =
        "\nrunning 8 tests\n"
        "test panic::did_not_panic - should panic ... FAILED\n"
        "test panic::error_text_mismatch - should panic ... FAILED\n"
        "test panic::expected - should panic ... ok\n"
        "test panic::expected_boom_got_bang - should panic ... FAILED\n"
        "test panic::expected_boom_got_kaboom - should panic ... ok\n"
        "test panic::non_text_payload - should panic ... FAILED\n"
        "test panic::quoting - should panic ... FAILED\n"
        "test panic::status_3_expected - should panic ... ok\n";
    // The non-text payload's type identifier is the runtime's; everything around it is fixed.
    const std::string type_id_start = "found non-string value: `TypeId(0x";
    // The position must be checked before it is used: with `npos` the addition below would wrap
    // round and cut out an unrelated piece of the report.
    const auto type_id_at = out.find(type_id_start);
    ASSERT_NE(type_id_at, std::string::npos) << out;
    // Takes 33 characters: 32 lowercase hexadecimal digits and the closing parenthesis. The
    // parenthesis stays part of `type_id`, so the expected text below continues directly with the
    // backquote.
    const std::string type_id = out.substr(type_id_at + type_id_start.size(), 33);
    EXPECT_EQ(type_id.size(), 33u);
    EXPECT_TRUE(std::ranges::all_of(type_id.substr(0, 32), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << type_id;
    EXPECT_EQ(type_id.back(), ')');

    // The expected text is a substring test: "kaboom" contains "boom" and passes, "bang" does not.
    // None of the blocks has the backtrace note, since the process's first panic is in
    // `panic::expected`, which passes and so has its output hidden. In the quoting case the panic
    // report prints the line break as it is, while the note below it shows the message escaped.
    // Three tests pass and five fail, which makes eight.
    EXPECT_EQ(
        out, expected_lines +
                 "\nfailures:\n"
                 "\n---- panic::did_not_panic stdout ----\n"
                 "note: test did not panic as expected at fixture/panic.cpp:" +
                 declaration_of("panic.cpp", "KESTRO_TEST(did_not_panic") +
                 "\n"
                 "---- panic::error_text_mismatch stdout ----\n"
                 "Error: bang\n"
                 "note: panic did not contain expected string\n"
                 "      panic message: \"bang\"\n"
                 " expected substring: \"boom\"\n"
                 "---- panic::expected_boom_got_bang stdout ----\n"
                 "\nthread 'panic::expected_boom_got_bang' (N) panicked at fixture/panic.cpp:L:C:\n"
                 "bang\n"
                 "note: panic did not contain expected string\n"
                 "      panic message: \"bang\"\n"
                 " expected substring: \"boom\"\n"
                 "---- panic::non_text_payload stdout ----\n"
                 "\nthread 'panic::non_text_payload' (N) panicked at fixture/panic.cpp:L:C:\n"
                 "non-text panic payload\n"
                 "note: expected panic with string value,\n"
                 " found non-string value: `TypeId(0x" +
                 type_id +
                 "`\n"
                 "     expected substring: \"boom\"\n"
                 "---- panic::quoting stdout ----\n"
                 "\nthread 'panic::quoting' (N) panicked at fixture/panic.cpp:L:C:\n"
                 "line1\nline2 \\ end\n"
                 "note: panic did not contain expected string\n"
                 "      panic message: \"line1\\nline2 \\\\ end\"\n"
                 " expected substring: \"tab\\t\\\"q\\\"\"\n"
                 "\nfailures:\n"
                 "    panic::did_not_panic\n"
                 "    panic::error_text_mismatch\n"
                 "    panic::expected_boom_got_bang\n"
                 "    panic::non_text_payload\n"
                 "    panic::quoting\n" +
                 fixture_summary(3, 5, 0, 0, 8));
}

TEST(FixtureRun, ShuffleSeedGivesTheReferenceOrder) {
    // The order comes from an independent implementation of the shuffle over these ten names.
    const ProcessResult r = run_fixture(
        {"-Z", "unstable-options", "--shuffle-seed", "42", "--test-threads", "1", "pass::00"},
        true);
    EXPECT_EQ(r.exit_status, 0);
    std::string expected = "\nrunning 10 tests (shuffle seed: 42)\n";
    // With one thread the report shows the order in which the tests were started. The sequence
    // depends on the seed and on the ten names matching `pass::00`, so adding another matching
    // test to the fixture changes it.
    for (const char* n : {"003", "009", "001", "007", "002", "000", "005", "006", "008", "004"}) {
        expected += std::string("test pass::") + n + " ... ok\n";
    }
    EXPECT_EQ(normalize(r.out), expected + fixture_summary(10, 0, 0, 0, 10));
}

TEST(FixtureRun, ShuffleWithoutSeedReportsTheSeedItUsed) {
    // A single test leaves nothing to reorder, so the seed is the one part of the report that is
    // not known beforehand.
    const ProcessResult r =
        run_fixture({"-Z", "unstable-options", "--shuffle", "--exact", "pass::000"}, true);
    EXPECT_EQ(r.exit_status, 0);
    const std::string out = normalize(r.out);
    const std::string start = "\nrunning 1 test (shuffle seed: ";
    // Has to hold before the seed is cut out, because the search for its end starts at
    // `start.size()`.
    ASSERT_TRUE(out.starts_with(start)) << out;
    const auto seed_end = out.find(")\n", start.size());
    ASSERT_NE(seed_end, std::string::npos);
    EXPECT_TRUE(std::ranges::all_of(out.substr(start.size(), seed_end - start.size()),
                                    [](char c) { return c >= '0' && c <= '9'; }));
    // `seed_end` points at the closing parenthesis, so the remainder begins with it and covers the
    // rest of the report up to the end.
    EXPECT_EQ(out.substr(seed_end), ")\ntest pass::000 ... ok\n" + fixture_summary(1, 0, 0, 0, 1));
}

TEST(FixtureRun, FailFastStopsAfterTheFirstFailure) {
    // One thread is needed here: with several, other tests could already be running when the first
    // one fails.
    const ProcessResult r = run_fixture(
        {"-Z", "unstable-options", "--fail-fast", "--test-threads", "1", "fail::"}, true);
    EXPECT_EQ(r.exit_status, 101);
    // The header and the last argument of `fixture_summary` still count all 3 selected tests,
    // although just one ran. That argument is the number selected and not the sum of the counts
    // before it.
    EXPECT_EQ(normalize(r.out), std::string("\nrunning 3 tests\n"
                                            "test fail::assert_eq ... FAILED\n"
                                            "\nfailures:\n"
                                            "\n---- fail::assert_eq stdout ----\n"
                                            "about to fail\n"
                                            "\nthread 'fail::assert_eq' (N) panicked at "
                                            "fixture/fail.cpp:L:C:\n"
                                            "assertion `left == right` failed\n"
                                            "  left: 2\n"
                                            " right: 3\n") +
                                    backtrace_note +
                                    "\n"
                                    "\nfailures:\n"
                                    "    fail::assert_eq\n" +
                                    fixture_summary(0, 1, 0, 0, 3));
}

TEST(FixtureRun, EnsureTimeFailsOnlyTestsAtTheirCriticalTime) {
    // A critical time of 150 ms: the 150 ms sleep reaches it whatever the machine's load, and
    // the 70 ms one has a wide margin below it.
    const ProcessResult r = run_fixture(
        {"-Z", "unstable-options", "--ensure-time", "--test-threads", "1", "slow::sleep"}, true,
        {"KESTRO_TEST_TIME_UNIT=10,150"});
    EXPECT_EQ(r.exit_status, 101);
    // Replaces the measured times, so that a status line ends in `<Ts>` whatever the duration was.
    // The test itself did not fail, so the first of the two failure headings has no block below
    // it, and the second lists the name.
    const std::string out = normalize_between(normalize(r.out), " <", "s>", "T");
    EXPECT_EQ(out,
              "\nrunning 2 tests\n"
              "test slow::sleep_150ms ... FAILED (time limit exceeded) <Ts>\n"
              "test slow::sleep_70ms ... ok <Ts>\n"
              "\nfailures (time limit exceeded):\n"
              "\nfailures (time limit exceeded):\n"
              "    slow::sleep_150ms\n" +
                  fixture_summary(1, 1, 0, 0, 2));
}

TEST(FixtureRun, BenchmarksAreMeasuredOnlyWithBench) {
    // Without `--bench` a benchmark runs like a test and is reported ok, with no timing and with 0
    // measured in the summary.
    const ProcessResult as_tests =
        run_fixture({"--test-threads", "1", "--exact", "bench::short", "pass::000"});
    EXPECT_EQ(as_tests.exit_status, 0);
    EXPECT_EQ(normalize(as_tests.out),
              "\nrunning 2 tests\n"
              "test bench::short ... ok\n"
              "test pass::000 ... ok\n" +
                  fixture_summary(2, 0, 0, 0, 2));

    // --bench alone ignores the tests and measures the benchmarks after them, padded to the
    // longest benchmark name.
    const ProcessResult measured = run_fixture(
        {"--bench", "--exact", "bench::short", "bench::a_long_benchmark_name", "pass::000"});
    EXPECT_EQ(measured.exit_status, 0);
    const std::vector<std::string> lines = sorted_lines(normalize(measured.out));
    const std::string out = normalize(measured.out);
    // Returns the whole line of one benchmark without its line end, or an empty string when there
    // is none. The name has to include its padding, because the text searched for continues with "
    // ... bench: ".
    const auto bench_line = [&](const std::string& padded_name) {
        const std::string start = "test " + padded_name + " ... bench: ";
        const auto at = out.find(start);
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_TRUE(out.starts_with("\nrunning 3 tests\ntest pass::000 ... ignored\n")) << out;
    EXPECT_NE(bench_line("bench::a_long_benchmark_name"), "") << out;
    // The longest name has 28 characters and `bench::short` has 12, so 16 spaces follow it. The
    // figures differ from run to run, and the checks below look for the units alone.
    const std::string short_line = bench_line("bench::short                ");
    EXPECT_NE(short_line.find(" ns/iter (+/- "), std::string::npos) << out;
    EXPECT_NE(short_line.find(" MB/s"), std::string::npos) << out;  // it declares its bytes
    EXPECT_LT(out.find("bench::a_long_benchmark_name ..."), out.find("bench::short   "));
    // The test counts as ignored and the two benchmarks as measured, so nothing is passed or
    // failed: 1 + 2 = 3 selected.
    EXPECT_TRUE(out.ends_with(fixture_summary(0, 0, 1, 2, 3))) << out;
}

TEST(FixtureRun, ConcurrentRunReportsTheSameResultsAsASerialOne) {
    // The raw write goes straight to the descriptor and could fall into the middle of another
    // test's line when several threads report, so the two sets of lines would differ. Both runs
    // leave the test out.
    const std::vector<std::string> common = {"--skip", "raw_descriptor"};
    std::vector<std::string> serial_args = {"--test-threads", "1"};
    std::vector<std::string> concurrent_args = {"--test-threads", "4"};
    serial_args.insert(serial_args.end(), common.begin(), common.end());
    concurrent_args.insert(concurrent_args.end(), common.begin(), common.end());
    const ProcessResult serial = run_fixture(serial_args);
    const ProcessResult concurrent = run_fixture(concurrent_args);
    EXPECT_EQ(serial.exit_status, 101);
    EXPECT_EQ(concurrent.exit_status, 101);
    // 220 + 9 + 5 = 234. The 9 failures are the 3 of `fail::`, the 5 of `panic::` and
    // `capture::should_panic_prints`.
    const std::string totals = fixture_summary(220, 9, 5, 0, 234);
    EXPECT_TRUE(normalize(serial.out).ends_with(totals)) << serial.out;
    EXPECT_TRUE(normalize(concurrent.out).ends_with(totals)) << concurrent.out;
    // Only the first panic of a process carries the backtrace note, and which test panics first
    // depends on the threads.
    auto without_note = [](std::string text) {
        // Erasing one occurrence is enough. The constant includes the line end, so no empty line
        // stays behind to upset the comparison.
        if (const auto at = text.find(backtrace_note); at != std::string::npos) {
            text.erase(at, std::string(backtrace_note).size());
        }
        // Normalizing comes before sorting, because thread ids differ between the runs and could
        // otherwise change where a line is sorted.
        return sorted_lines(normalize(std::move(text)));
    };
    // Tests finish in a varying order with four threads, so the reports are compared as sorted
    // lines. This checks that the content agrees, not the order in which it was printed.
    EXPECT_EQ(without_note(serial.out), without_note(concurrent.out));
}

TEST(FixtureRun, DoublePanicAbortsAfterWritingTheCapturedOutput) {
    const ProcessResult r =
        run_fixture({"--test-threads", "1", "--ignored", "--exact", "abort::double_panic"});
    EXPECT_EQ(r.signal, SIGABRT);
    // With one test thread the name is printed before the test runs, so the captured text written
    // at the abort continues that same line. The report breaks off there, with neither a result
    // nor a summary.
    EXPECT_EQ(normalize(r.out), std::string("\nrunning 1 test\n"
                                            "test abort::double_panic ... before abort\n"
                                            "\nthread 'abort::double_panic' (N) panicked at "
                                            "fixture/abort.cpp:L:C:\n"
                                            "first\n") +
                                    backtrace_note);
    // Just the beginning is compared here: the report of the second panic. The fault injection
    // test of the same name compares standard error to its end.
    EXPECT_TRUE(normalize(r.err).starts_with(
        "\nthread 'abort::double_panic' (N) panicked at fixture/abort.cpp:L:C:\nsecond\n"))
        << r.err;
}

TEST(FixtureRun, StackOverflowAbortsWithItsMessage) {
    const ProcessResult r =
        run_fixture({"--test-threads", "1", "--ignored", "--exact", "abort::stack_overflow"});
    EXPECT_EQ(r.signal, SIGABRT);
    // The line stays open after the name, since the process ended before there was a result to
    // print. The overflow message goes to standard error, so nothing is appended to this line.
    EXPECT_EQ(normalize(r.out), "\nrunning 1 test\ntest abort::stack_overflow ... ");
    EXPECT_EQ(normalize(r.err),
              "\nthread 'abort::stack_overflow' (N) has overflowed its stack\n"
              "fatal runtime error: stack overflow, aborting\n");
}

}  // namespace
}  // namespace kestro::testing
