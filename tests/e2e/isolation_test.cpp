// KESTRO_TEST_ISOLATION=process end to end: every way a test case can end its process fails
// that test case alone, with what it wrote kept, in every report format.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/protocol_support.hpp"
#include "tests/e2e/report_support.hpp"
#include "tests/support/run_output.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

// The entry has the NAME=value form of an environment list, so the helper below can append it to a
// caller's settings as it is.
const std::string isolated = "KESTRO_TEST_ISOLATION=process";

// Both lists are taken by value, so appending the isolation setting changes no caller's list, not
// even the shared whole_run_args. The extra settings in env come first and the isolation entry
// last.
ProcessResult run_isolated(std::vector<std::string> args, std::vector<std::string> env = {}) {
    env.push_back(isolated);
    return run_executable("isolation_fixture", std::move(args), std::move(env));
}

// The option pair goes in front of the caller's arguments, so filters and flags keep their
// relative order. The call then goes through run_isolated, which adds the isolation entry, so a
// run made here has both variables set.
ProcessResult run_unstable_isolated(std::vector<std::string> args,
                                    std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"-Z", "unstable-options"});
    env.push_back("KESTRO_UNSTABLE_OPTIONS=1");
    return run_isolated(std::move(args), std::move(env));
}

// A null dereference is left out: under the sanitizers it is a report and an exit, not a
// signal (CrashesNameTheirEnd covers it).
const std::vector<std::string> whole_run_args = {
    "--test-threads", "1",        "--skip",   "crash::null_dereference",
    "crash::",        "checks::", "output::", "env::"};

// Each child panics in a fresh process, so each failing test case's output has the backtrace
// hint.
const std::string whole_run_report =
    "\n"
    "running 15 tests\n"
    "test checks::bench_as_test ... ok\n"
    "test checks::expected_panic - should panic ... ok\n"
    "test checks::fails ... FAILED\n"
    "test checks::passes ... ok\n"
    "test checks::returns_error ... FAILED\n"
    "test checks::wrong_panic - should panic ... FAILED\n"
    "test crash::abort ... FAILED\n"
    "test crash::exit_0 ... FAILED\n"
    "test crash::exit_3 ... FAILED\n"
    "test crash::terminate_from_noexcept ... FAILED\n"
    "test crash::underscore_exit_0 ... FAILED\n"
    "test env::run_settings_seen ... ok\n"
    "test output::shell_prints ... FAILED\n"
    "test output::stdio_and_write ... FAILED\n"
    "test output::stdio_from_a_thread ... FAILED\n"
    "\n"
    "failures:\n"
    "\n"
    "---- checks::fails stdout ----\n"
    "about to fail\n"
    "\n"
    "thread 'checks::fails' (N) panicked at tests/fault/isolation_fixture.cpp:L:C:\n"
    "assertion `left == right` failed\n"
    "  left: 2\n"
    " right: 3\n"
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n"
    "\n"
    "---- checks::returns_error stdout ----\n"
    "Error: something went wrong\n"
    "\n"
    "---- checks::wrong_panic stdout ----\n"
    "\n"
    "thread 'checks::wrong_panic' (N) panicked at tests/fault/isolation_fixture.cpp:L:C:\n"
    "bang\n"
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n"
    "note: panic did not contain expected string\n"
    "      panic message: \"bang\"\n"
    " expected substring: \"boom\"\n"
    "---- crash::abort stdout ----\n"
    "before abort\n"
    "note: test process killed by signal 6 (SIGABRT)\n"
    "---- crash::exit_0 stdout ----\n"
    "before exit(0)\n"
    "note: test process exited with status 0 before reporting an outcome\n"
    "---- crash::exit_3 stdout ----\n"
    "note: test process exited with status 3 before reporting an outcome\n"
    "---- crash::terminate_from_noexcept stdout ----\n"
    "terminate called after throwing an instance of 'std::runtime_error'\n"
    "  what():  thrown through noexcept\n"
    "note: test process killed by signal 6 (SIGABRT)\n"
    "---- crash::underscore_exit_0 stdout ----\n"
    "note: test process exited with status 0 before reporting an outcome\n"
    "---- output::shell_prints stdout ----\n"
    "from shell\n"
    "\n"
    "thread 'output::shell_prints' (N) panicked at tests/fault/isolation_fixture.cpp:L:C:\n"
    "failed after the shell\n"
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n"
    "\n"
    "---- output::stdio_and_write stdout ----\n"
    "printf 1\n"
    "puts\n"
    "fwrite\n"
    "fprintf stderr\n"
    "write(2)\n"
    "cout\n"
    "\n"
    "thread 'output::stdio_and_write' (N) panicked at tests/fault/isolation_fixture.cpp:L:C:\n"
    "failed after printing\n"
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n"
    "\n"
    "---- output::stdio_from_a_thread stdout ----\n"
    "printf from a thread\n"
    "write(2) from a thread\n"
    "\n"
    "thread 'output::stdio_from_a_thread' (N) panicked at tests/fault/isolation_fixture.cpp:L:C:\n"
    "failed after the thread\n"
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n"
    "\n"
    "\n"
    "failures:\n"
    "    checks::fails\n"
    "    checks::returns_error\n"
    "    checks::wrong_panic\n"
    "    crash::abort\n"
    "    crash::exit_0\n"
    "    crash::exit_3\n"
    "    crash::terminate_from_noexcept\n"
    "    crash::underscore_exit_0\n"
    "    output::shell_prints\n"
    "    output::stdio_and_write\n"
    "    output::stdio_from_a_thread\n" +
    summary(4, 11, 0, 0, 9);

// The expected report is one string, so a change in order, wording or blank lines fails the test.
// Its counts must agree with the fixture: 4 passed and 11 failed make the 15 that run, and the 9
// filtered out bring the total to 24. A test case added to the fixture moves these numbers.
TEST(ProcessIsolation, EveryWayOfEndingFailsOnlyItsTestAndKeepsItsOutput) {
    const ProcessResult r = run_isolated(whole_run_args);
    // The status is the runner's own for a run with failures. The children's statuses, such as the
    // 0 of crash::exit_0 and the 3 of crash::exit_3, show up only in the notes of the report.
    EXPECT_EQ(r.exit_status, 101);
    // Thread numbers and source positions vary, so the expected text has N and L:C in their place
    // and the output is normalized before the comparison.
    EXPECT_EQ(normalize(r.out), whole_run_report);
    // What the children write to stderr, such as the terminate message and the fprintf line,
    // belongs in the captured sections of the report, so nothing may reach the runner's own
    // stderr.
    EXPECT_EQ(r.err, "");
}

// The sanitizers catch a segmentation fault themselves, report it and exit with a status of
// their own (the address sanitizer 1, the thread sanitizer 66).
std::string null_dereference_message() {
#if defined(__SANITIZE_ADDRESS__)
    // GCC announces its sanitizers with predefined macros, which are tested first.
    return "test process exited with status 1 before reporting an outcome";
#elif defined(__SANITIZE_THREAD__)
    return "test process exited with status 66 before reporting an outcome";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // Clang answers through __has_feature. The query sits in a nested #if because a preprocessor
    // without __has_feature could not parse the call, even behind a defined() test in the same
    // condition.
    return "test process exited with status 1 before reporting an outcome";
#elif __has_feature(thread_sanitizer)
    return "test process exited with status 66 before reporting an outcome";
#endif
#endif
    // Without a sanitizer the signal itself ends the child. A Clang build with neither sanitizer
    // also gets here, because both nested branches above are then left out.
    return "test process killed by signal 11 (SIGSEGV)";
}

// Runs one crashing test case at a time, so the failed event and the message found in the output
// can only belong to that case.
TEST(ProcessIsolation, CrashesNameTheirEnd) {
    struct Case {
        std::string test;
        std::string message;
    };
    const Case cases[] = {
        {"crash::null_dereference", null_dereference_message()},
        {"crash::abort", "test process killed by signal 6 (SIGABRT)"},
        {"crash::exit_3", "test process exited with status 3 before reporting an outcome"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_unstable_isolated({"--format", "json", "--exact", c.test});
        EXPECT_EQ(r.exit_status, 101) << c.test;
        // The search stops at the event and leaves out what follows, because the captured output
        // differs between the cases: crash::abort prints a line before it dies and crash::exit_3
        // prints nothing.
        EXPECT_NE(r.out.find("\"name\": \"" + c.test + "\", \"event\": \"failed\""),
                  std::string::npos)
            << r.out;
        // The closing brace and line feed in the pattern require the message to be the last field
        // of its line and to end where expected. The text is that of the pretty report's note
        // without the "note: " in front.
        EXPECT_NE(r.out.find("\"message\": \"" + c.message + "\" }\n"), std::string::npos) << r.out;
    }
}

// One JSON object per line; the JUnit document is valid and counts every test case.
TEST(ProcessIsolation, MachineReportsStayWellFormed) {
    std::vector<std::string> json_args = whole_run_args;
    json_args.insert(json_args.begin(), {"--format", "json"});
    const ProcessResult json = run_unstable_isolated(json_args);
    EXPECT_EQ(json.exit_status, 101);
    std::size_t lines = 0;
    // The step moves past the line feed just found, or find would return the same position
    // forever. For a text with line feeds at 1 and 3 the searches start at 0, 2 and 4, and the
    // last finds nothing, which leaves lines at 2.
    for (std::size_t at = 0; (at = json.out.find('\n', at)) != std::string::npos; ++at) {
        ++lines;
    }
    const ProcessResult jq = run_tool({"/usr/bin/jq", "-c", "type"}, json.out);
    EXPECT_EQ(jq.exit_status, 0) << jq.err;
    // jq prints the quoted word once for each JSON text it reads. As many words as lines means
    // that no object is split over two lines and that no child output has slipped in between the
    // objects.
    std::string objects;
    for (std::size_t i = 0; i < lines; ++i) {
        objects += "\"object\"\n";
    }
    EXPECT_EQ(jq.out, objects);
    // The comma in the pattern ends the number, so 110 would not pass for 11. The count is the
    // same as in the pretty report.
    EXPECT_NE(json.out.find("\"failed\": 11,"), std::string::npos) << json.out;

    std::vector<std::string> junit_args = whole_run_args;
    junit_args.insert(junit_args.begin(), {"--format", "junit"});
    const ProcessResult junit = run_unstable_isolated(junit_args);
    EXPECT_EQ(junit.exit_status, 101);
    // Test cases whose process died count as failures like the others: the same 11 of 15.
    EXPECT_NE(junit.out.find(R"(failures="11" tests="15")"), std::string::npos) << junit.out;
    const auto schema = junit_schema();
    // The skip returns from the test here, after the checks on the JSON output and the counts have
    // run. Failures they recorded still make the test fail.
    if (!schema) {
        GTEST_SKIP() << "no JUnit schema beside " << KESTRO_SOURCE_DIR;
    }
    const ProcessResult linted =
        run_tool({"/usr/bin/xmllint", "--noout", "--schema", schema->string(), "-"}, junit.out);
    EXPECT_EQ(linted.exit_status, 0) << linted.err << junit.out;
    // xmllint writes its verdict to stderr and calls standard input "-". An exact match leaves no
    // room for any complaint ahead of the verdict.
    EXPECT_EQ(linted.err, "- validates\n");
}

// Six test cases print from four threads' worth of children at once. They all have to fail,
// because without --show-output the report has sections for failing test cases only.
TEST(ProcessIsolation, ManyPrintingAtOnceKeepEachTestsOwnLinesInOrder) {
    const ProcessResult r = run_isolated({"--test-threads", "4", "many::"});
    EXPECT_EQ(r.exit_status, 101);
    for (int t = 0; t < 6; ++t) {
        // The heading and the forty lines are searched for as one unbroken string, so a line from
        // another test case, a lost line or a swapped pair makes the search fail. For t = 2 and i
        // = 7 the pair is "printf 2.7" and "print 2.7".
        std::string lines = "---- many::t" + std::to_string(t) + " stdout ----\n";
        for (int i = 0; i < 20; ++i) {
            const std::string n = std::to_string(t) + "." + std::to_string(i);
            lines += "printf " + n + "\nprint " + n + "\n";
        }
        EXPECT_NE(r.out.find(lines), std::string::npos) << t << "\n" << r.out;
    }
}

TEST(ProcessIsolation, TimeoutKillsTheHungChildAndTheRunGoesOn) {
    // The serial run and the run with two threads must give the same report, so the time limit has
    // to work in both.
    for (const std::string threads : {"1", "2"}) {
        const ProcessResult r =
            run_isolated({"--test-threads", threads, "hang::"}, {"KESTRO_TEST_TIMEOUT=0.5"});
        EXPECT_EQ(r.exit_status, 101);
        // The run lasts at least the half second of the limit, so the 0.00s is what normalize
        // leaves for the duration. The output written before the child was killed is kept ahead of
        // the note. The 2 selected and 22 filtered out add up to the fixture's 24.
        EXPECT_EQ(normalize(r.out),
                  "\nrunning 2 tests\n"
                  "test hang::quick ... ok\n"
                  "test hang::sleeps_30s ... FAILED\n"
                  "\n"
                  "failures:\n"
                  "\n"
                  "---- hang::sleeps_30s stdout ----\n"
                  "going to sleep\n"
                  "note: timed out after 0.5s\n"
                  "\n"
                  "failures:\n"
                  "    hang::sleeps_30s\n"
                  "\n"
                  "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 22 filtered "
                  "out; finished in 0.00s\n"
                  "\n")
            << threads;
    }
}

// The run's own settings never reach the child; --force-run-in-process runs in the process
// again, where exit() from a test ends the run.
TEST(ProcessIsolation, ChildrenSeeNoRunSettingsAndForceRunInProcessSwitchesItOff) {
    // Both variables are set for the runner, so "unset" in the output shows that they were removed
    // on the way to the child. The test case passes, and its output would be dropped without
    // --show-output.
    const ProcessResult seen = run_isolated({"--show-output", "--exact", "env::run_settings_seen"},
                                            {"KESTRO_TEST_TIMEOUT=30"});
    EXPECT_EQ(seen.exit_status, 0);
    EXPECT_NE(seen.out.find("KESTRO_TEST_ISOLATION unset\nKESTRO_TEST_TIMEOUT unset\n"),
              std::string::npos)
        << seen.out;

    const ProcessResult forced =
        run_unstable_isolated({"--force-run-in-process", "--exact", "crash::exit_3"});
    // exit() now ends the runner itself, so no parent is left to write a note about the child or
    // to finish the report.
    EXPECT_NE(forced.exit_status, 0);
    EXPECT_EQ(forced.out.find("before reporting an outcome"), std::string::npos) << forced.out;
}

TEST(ProcessIsolation, OtherValuesAreAFatalError) {
    // Calls run_executable directly, since run_isolated would add a second, valid entry for the
    // same variable.
    const ProcessResult r = run_executable("isolation_fixture", {"checks::passes"},
                                           {"KESTRO_TEST_ISOLATION=processes"});
    EXPECT_EQ(r.exit_status, 101);
    // The bad value stops the program before it prints even the "running" line, so no test case
    // has run.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find("KESTRO_TEST_ISOLATION is `processes`, should be `thread` or `process`.\n"),
        std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace kestro::testing
