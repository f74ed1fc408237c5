// End-to-end runs of the crash-expectation test bed: a KESTRO_SHOULD_CRASH test runs in a process
// of its own in any run, and passes only when that process ends the expected way with the
// expected text in its output.
#include <gtest/gtest.h>

#include "tests/e2e/report_support.hpp"

namespace kestro::testing {
namespace {

// Runs a fixture executable of deliberately crashing and misbehaving tests and compares its
// normalized report, as one string, with the verdict expected for each. run_bed starts the fixture
// and cleans up its stdout; did_not_crash builds the note for tests that never crashed. Positions
// in the expected text are looked up in the fixture's source through this path, so editing the
// fixture doesn't shift them out of date, but renaming or adding a test there does change the
// expected lists and counts.
const std::string bed_path = "tests/fault/crash_expectation_fixture.cpp";

ProcessResult run_bed(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // One thread keeps the results in a fixed order, which the exact comparison needs. The pair
    // goes in front, so callers pass only their own options and filters.
    args.insert(args.begin(), {"--test-threads", "1"});
    ProcessResult r = run_executable("crash_expectation_fixture", std::move(args), std::move(env));
    r.out = normalize_report(std::move(r.out));
    return r;
}

// The position is found by searching for the test's declaration, for "returns" the text
// "KESTRO_TEST(returns,". The comma ends the name, so a longer name with the same beginning can't
// match. The note comes without a line end; callers add it.
std::string did_not_crash(const std::string& test) {
    return "note: test did not crash as expected at " +
           source_position(bed_path, "KESTRO_TEST(" + test + ",", true);
}

TEST(ShouldCrash, PassesOnlyWhenTheProcessEndsAsExpected) {
    // Of the 13 tests 6 pass, 6 fail and 1 is skipped. The failures cover each way to miss: no
    // crash at all (returns), a panic, which doesn't count as a crash, a clean exit, signal 6
    // where 11 was expected, status 4 where 3 was expected, and the right kind of end without the
    // expected text.
    const std::string expected =
        "\nrunning 13 tests\n"
        "test crashes::aborts_with_text - should crash ... ok\n"
        "test crashes::any_crash - should crash ... ok\n"
        "test crashes::exits_cleanly - should crash ... FAILED\n"
        "test crashes::exits_with_status - should crash ... ok\n"
        "test crashes::killed_by_sigusr1 - should crash ... ok\n"
        "test crashes::panics - should crash ... FAILED\n"
        "test crashes::plain ... ok\n"
        "test crashes::returns - should crash ... FAILED\n"
        "test crashes::skips - should crash ... ignored, no crash today\n"
        "test crashes::text_only - should crash ... ok\n"
        "test crashes::wrong_signal - should crash ... FAILED\n"
        "test crashes::wrong_status - should crash ... FAILED\n"
        "test crashes::wrong_text - should crash ... FAILED\n"
        "\nfailures:\n"
        "\n---- crashes::exits_cleanly stdout ----\n"
        "note: test process did not end as expected\n"
        "    test process: exited with status 0\n"
        "        expected: killed by a signal or exited with a non-zero status\n"
        "---- crashes::panics stdout ----\n"
        "\nthread 'crashes::panics' (N) panicked at " +
        source_position(bed_path, "(\"not a crash\")", true) +
        ":\nnot a crash\n"
        "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n" +
        did_not_crash("panics") + "\n---- crashes::returns stdout ----\n" +
        did_not_crash("returns") +
        "\n---- crashes::wrong_signal stdout ----\n"
        "fatal: corrupt index\n"
        "note: test process did not end as expected\n"
        "    test process: killed by signal 6 (SIGABRT)\n"
        "        expected: killed by signal 11 (SIGSEGV)\n"
        "---- crashes::wrong_status stdout ----\n"
        "note: test process did not end as expected\n"
        "    test process: exited with status 4\n"
        "        expected: exited with status 3\n"
        "---- crashes::wrong_text stdout ----\n"
        "fatal: corrupt index\n"
        "note: test process output did not contain expected string\n"
        " expected substring: \"bad header\"\n"
        "\nfailures:\n"
        "    crashes::exits_cleanly\n"
        "    crashes::panics\n"
        "    crashes::returns\n"
        "    crashes::wrong_signal\n"
        "    crashes::wrong_status\n"
        "    crashes::wrong_text\n"
        "\ntest result: FAILED. 6 passed; 6 failed; 1 ignored; 0 measured; 0 filtered out; "
        "finished in 0.00s\n\n";
    // In a run on threads, as in an isolated one.
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{}, std::vector<std::string>{"KESTRO_TEST_ISOLATION=process"}}) {
        // Both environments are held to the same string, so the isolation setting may not change a
        // single line of the report.
        const ProcessResult r = run_bed({}, env);
        EXPECT_EQ(r.exit_status, 101);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
}

// The verdict reads the output, which is captured for such a test even without capture.
TEST(ShouldCrash, ReadsTheOutputWithoutCaptureToo) {
    // The filters match parts of names: "with_text" selects aborts_with_text and "wrong_text"
    // selects itself, which leaves 11 of the 13 filtered out. One passing and one failing test
    // show that the text is really compared.
    const ProcessResult r = run_bed({"--nocapture", "with_text", "wrong_text"});
    EXPECT_EQ(r.exit_status, 101);
    // The crash text appears only under the failed test's heading, not between the result lines,
    // where uncaptured output would have landed.
    EXPECT_EQ(r.out,
              "\nrunning 2 tests\n"
              "test crashes::aborts_with_text - should crash ... ok\n"
              "test crashes::wrong_text - should crash ... FAILED\n"
              "\nfailures:\n"
              "\n---- crashes::wrong_text stdout ----\n"
              "fatal: corrupt index\n"
              "note: test process output did not contain expected string\n"
              " expected substring: \"bad header\"\n"
              "\nfailures:\n"
              "    crashes::wrong_text\n"
              "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 11 filtered out; "
              "finished in 0.00s\n\n");
}

}  // namespace
}  // namespace kestro::testing
