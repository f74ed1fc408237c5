// Faults injected into real runs: each in a child process, with the exact status and output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/faulty_child.hpp"
#include "tests/support/run_output.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

// Puts the path of the built executable in front of the arguments, because `run_process` and
// `run_with_faults` take a complete argv whose first element is the program. `run_executable`
// takes the bare name instead, so tests that go through it do not need this helper. The vector is
// a copy, so the insertion leaves a caller's list as it was.
std::vector<std::string> fixture_args(const std::string& exe, std::vector<std::string> args) {
    args.insert(args.begin(), build_path(exe));
    return args;
}

TEST(FaultInjection, StandardOutputOnAFullDevice) {
    ProcessSpec process;
    process.argv = fixture_args("runner_fixture", {"--exact", "pass::000"});
    process.env = clean_environment();
    // Opening `/dev/full` succeeds and every write to it fails with ENOSPC, which is error 28 on
    // Linux. The failure therefore reaches the runner while it reports, not at start, and the exit
    // status and standard error are what is left to show it.
    process.stdout_path = "/dev/full";
    const ProcessResult r = run_process(process);
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "error: storage full: No space left on device (os error 28)\n");
}

TEST(FaultInjection, PipeClosedByTheReaderInTheMiddleOfARun) {
    Faults faults;
    // The reader goes away after 100 bytes, so a later write meets EPIPE (error 32). Exit status
    // 101 together with the message shows that the runner got the error back from its write and
    // was not killed by SIGPIPE.
    faults.close_stdout_after = 100;
    const ProcessResult r =
        run_with_faults(fixture_args("runner_fixture", {"--test-threads", "2", "pass::"}),
                        clean_environment(), faults);
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.out.size(), 100u);
    EXPECT_EQ(r.err, "error: broken pipe: Broken pipe (os error 32)\n");
}

// A full non-blocking pipe is waited for: the whole report arrives, exactly as through a
// blocking one.
TEST(FaultInjection, NonBlockingStandardOutputReadLateGetsTheWholeReport) {
    // Both runs share these arguments, and one test thread fixes the order of the lines. Otherwise
    // the two reports could differ by scheduling alone and the comparison at the end would mean
    // nothing.
    const auto args = fixture_args("runner_fixture", {"--test-threads", "1", "pass::", "fail::"});
    Faults faults;
    faults.nonblocking_stdout_pause_ms = 200;
    const ProcessResult late = run_with_faults(args, clean_environment(), faults);
    const ProcessResult blocking = run_with_faults(args, clean_environment(), Faults{});
    EXPECT_EQ(late.exit_status, 101);
    EXPECT_EQ(late.err, "");
    // Equality by itself would also hold for two empty or very short reports. The size check makes
    // sure that there was a report of some length to deliver late.
    EXPECT_GT(late.out.size(), 4096u);
    EXPECT_EQ(normalize(late.out), normalize(blocking.out));
}

// With a stream closed, the exit status is the one result the caller still gets, so it has to stay
// right: 0 for the passing run, 101 for the failing one. A descriptor left closed would be risky,
// because POSIX gives the lowest free number to the next file opened, and report text could then
// end up in that file.
TEST(FaultInjection, ClosedStandardStreamsAtStartAreReopenedOnTheNullDevice) {
    Faults out_closed;
    out_closed.close_stdout = true;
    const ProcessResult passing = run_with_faults(fixture_args("runner_fixture", {"pass::"}),
                                                  clean_environment(), out_closed);
    EXPECT_EQ(passing.exit_status, 0);
    EXPECT_EQ(passing.out, "");
    EXPECT_EQ(passing.err, "");

    Faults both_closed;
    both_closed.close_stdout = true;
    both_closed.close_stderr = true;
    const ProcessResult failing = run_with_faults(fixture_args("runner_fixture", {"fail::"}),
                                                  clean_environment(), both_closed);
    EXPECT_EQ(failing.exit_status, 101);
    EXPECT_EQ(failing.out, "");
    EXPECT_EQ(failing.err, "");
}

TEST(FaultInjection, LogFileThatCannotBeCreated) {
    struct Case {
        std::string path;
        std::string message;
    };
    // Two different reasons for the open to fail: a parent directory that does not exist gives
    // ENOENT (2), and a path that is itself a directory gives EISDIR (21). In both cases the run
    // must stop before it prints its header, hence the empty standard output.
    const Case cases[] = {
        {"/nonexistent-kestro-dir/log.txt",
         "error: not found: No such file or directory (os error 2)\n"},
        {"/tmp", "error: other error: Is a directory (os error 21)\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r =
            run_executable("runner_fixture", {"--logfile", c.path, "pass::000"});
        EXPECT_EQ(r.exit_status, 101) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        // The deprecation warning has no line end of its own, so the error follows it on the same
        // line. The expected text is joined without a separator for that reason.
        EXPECT_EQ(r.err, "warning: `--logfile` is deprecated" + c.message) << c.path;
    }
}

TEST(FaultInjection, LogFileInAReadOnlyDirectory) {
    // `mkdtemp` replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a string literal. Afterwards `dir` holds the real path that the log
    // file's name is built from.
    char dir[] = "/tmp/kestro-readonly-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Mode 0555 leaves read and search permission but no write permission. The path can still be
    // resolved, while creating `log.txt` in the directory fails with EACCES (13).
    ASSERT_EQ(chmod(dir, 0555), 0);
    // Root ignores the permission bits, so the child gives its privileges up first.
    Faults faults;
    faults.run_as_id = 65534;
    const ProcessResult r = run_with_faults(
        fixture_args("runner_fixture", {"--logfile", std::string(dir) + "/log.txt", "pass::000"}),
        clean_environment(), faults);
    // Removed before any expectation is checked, so a skip or a failure below does not leave the
    // directory behind. `rmdir` needs an empty directory, which it is when the log file could not
    // be created, and write permission on `/tmp` rather than on the directory itself.
    rmdir(dir);
    // The skip is limited to a run started as root that ended with 127, so the same status in a
    // run started by another user still fails the test.
    if (geteuid() == 0 && r.exit_status == 127) {
        GTEST_SKIP() << "the build directory cannot be reached by an unprivileged user";
    }
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "warning: `--logfile` is deprecated"
              "error: permission denied: Permission denied (os error 13)\n");
}

TEST(FaultInjection, ThreadCreationRefusedAsWouldBlockRunsTestsOnTheCallingThread) {
    Faults faults;
    // EAGAIN is the refusal that the runner recovers from by using the calling thread. EPERM, in
    // ThreadCreationRefusedOtherwisePanicsTheInitialThread, ends the run instead. No
    // `--test-threads` is needed for a fixed order: the tests run one after another, sorted by
    // name, so `fail::status_3` comes first although it was asked for last, and its failure does
    // not stop the two behind it.
    faults.refuse_threads_errno = EAGAIN;
    const ProcessResult r = run_with_faults(
        fixture_args("runner_fixture", {"--exact", "pass::000", "pass::001", "fail::status_3"}),
        clean_environment(), faults);
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize(r.out),
              "\n"
              "running 3 tests\n"
              "test fail::status_3 ... FAILED\n"
              "test pass::000 ... ok\n"
              "test pass::001 ... ok\n"
              "\n"
              "failures:\n"
              "\n"
              "---- fail::status_3 stdout ----\n"
              "Error: the test returned a termination value with a non-zero status code (3) which "
              "indicates a failure\n"
              "\n"
              "\n"
              "failures:\n"
              "    fail::status_3\n" +
                  fixture_summary(2, 1, 0, 0, 3));
}

// A test case run on the calling thread is named as on a thread of its own in its panic report.
TEST(FaultInjection, TestRunOnTheCallingThreadIsNamedInItsPanicReport) {
    Faults faults;
    faults.refuse_threads_errno = EAGAIN;
    const ProcessResult r = run_with_faults(
        fixture_args("runner_fixture", {"--exact", "fail::assert_eq", "panic::expected"}),
        clean_environment(), faults);
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    // Matched against the raw output, so the thread id appears as digits where the normalized
    // texts have `N`. The pattern ends at the file name, which keeps it valid when lines move in
    // the fixture.
    const std::regex report(
        "\n---- fail::assert_eq stdout ----\nabout to fail\n\n"
        "thread 'fail::assert_eq' \\([0-9]+\\) panicked at fixture/fail\\.cpp:");
    EXPECT_TRUE(std::regex_search(r.out, report)) << r.out;
    EXPECT_NE(r.out.find("test panic::expected - should panic ... ok\n"), std::string::npos);
}

// On the calling thread with an unlimited stack there is no guard range: the stack grows until
// it meets another mapping (here: the end of a small address space), and the fault at the stack
// pointer is reported as the overflow it is.
TEST(FaultInjection, StackOverflowOnTheCallingThreadWithAnUnlimitedStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
    Faults faults;
    // The two faults work together: refusing threads puts the test on the initial thread, whose
    // stack is the one that grows on demand up to the stack limit. The address space is capped at
    // 256 * 1024 * 1024 = 268435456 bytes so that this growth soon comes to an end.
    faults.refuse_threads_errno = EAGAIN;
    faults.unlimited_stack_in_address_space = 256ul * 1024 * 1024;
    const ProcessResult r = run_with_faults(
        fixture_args("runner_fixture", {"--ignored", "--exact", "abort::stack_overflow"}),
        clean_environment(), faults);
    // SIGABRT shows that the fault was recognized as an overflow and reported. An unrecognized one
    // would end the process with the fault's own signal, such as SIGSEGV.
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(normalize(r.err),
              "\nthread 'abort::stack_overflow' (N) has overflowed its stack\n"
              "fatal runtime error: stack overflow, aborting\n");
}

// Without a thread of its own a test would run on the loop that watches the clock, and a time
// limit could not fire: with KESTRO_TEST_TIMEOUT each test fails saying so, and the run ends (a
// test that never returns is among them).
TEST(FaultInjection, NoThreadForATestWithATimeLimitFailsItWithoutRunningIt) {
    Faults faults;
    faults.refuse_threads_errno = EAGAIN;
    std::vector<std::string> env = clean_environment();
    // The limit is one second, and `passes` fails as well although it would end by itself. The
    // rule depends on a limit being set, not on how long a test would take, so the summary has 0
    // passed and 2 failed.
    env.emplace_back("KESTRO_TEST_TIMEOUT=1");
    const ProcessResult r = run_with_faults(
        fixture_args("ending_fixture", {"--exact", "abandoned::holds_stdout", "passes"}), env,
        faults);
    EXPECT_EQ(r.exit_status, 101) << r.signal << r.err;
    const std::string why =
        "note: could not start a thread for this test (Resource temporarily unavailable), so its "
        "time limit (KESTRO_TEST_TIMEOUT) could not be enforced; it did not run\n";
    EXPECT_NE(r.out.find("---- abandoned::holds_stdout stdout ----\n" + why), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("---- passes stdout ----\n" + why), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("test result: FAILED. 0 passed; 2 failed;"), std::string::npos) << r.out;
}

// Isolated, a test's process needs no thread of this one, but reading its pipes does: without a
// thread to read on, the loop's thread reads them itself and enforces the time limit as it does,
// so a test that never ends is stopped at its limit and the others run as usual.
TEST(FaultInjection, NoThreadToReadAnIsolatedTestStillEnforcesItsTimeLimit) {
    // Each row gives extra environment, the tests to run and fragments that must occur somewhere
    // in the output; their order is not checked. In the first row `passes` still reports ok beside
    // the test stopped at 1 s, giving 1 passed and 2 failed. The row without a limit runs `passes`
    // alone, since nothing would stop a test that does not end.
    const struct {
        const char* label;
        std::vector<std::string> env;
        std::vector<std::string> tests;
        std::vector<std::string> expected;
        int exit_status;
    } cases[] = {
        {"a time limit",
         {"KESTRO_TEST_TIMEOUT=1"},
         {"abandoned::holds_stdout", "fails", "passes"},
         {"test abandoned::holds_stdout ... FAILED\n", "test passes ... ok\n",
          "---- abandoned::holds_stdout stdout ----\nnote: timed out after 1s\n",
          "---- fails stdout ----\n", "test result: FAILED. 1 passed; 2 failed;"},
         101},
        {"no time limit", {}, {"passes"}, {"test result: ok. 1 passed; 0 failed;"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Faults faults;
        faults.refuse_threads_errno = EAGAIN;
        std::vector<std::string> env = clean_environment();
        env.emplace_back("KESTRO_TEST_ISOLATION=process");
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::vector<std::string> args{"--exact"};
        args.insert(args.end(), c.tests.begin(), c.tests.end());
        const ProcessResult r = run_with_faults(fixture_args("ending_fixture", args), env, faults);
        EXPECT_EQ(r.exit_status, c.exit_status) << r.signal << r.err;
        EXPECT_EQ(r.err, "");
        for (const std::string& expected : c.expected) {
            EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
        }
    }
}

TEST(FaultInjection, ThreadCreationRefusedOtherwisePanicsTheInitialThread) {
    Faults faults;
    faults.refuse_threads_errno = EPERM;
    const ProcessResult r = run_with_faults(
        fixture_args("runner_fixture", {"--exact", "pass::000"}), clean_environment(), faults);
    EXPECT_EQ(r.exit_status, 101);
    // The header is already written when the first thread is refused, and no result line follows,
    // because the panic ends the run before the test starts.
    EXPECT_EQ(r.out, "\nrunning 1 test\n");
    const std::regex expected(
        "\nthread 'main' \\([0-9]+\\) panicked at runner/engine/thread_start\\.cpp:[0-9]+:[0-9]+:\n"
        "failed to spawn thread to run test: Operation not permitted\n"
        "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n");
    // `regex_match` has to cover the whole of standard error, unlike `regex_search`, so any
    // additional line there fails the test too.
    EXPECT_TRUE(std::regex_match(r.err, expected)) << r.err;
}

TEST(FaultInjection, StackOverflowAbortsWithTheOverflowReport) {
    const ProcessResult r =
        run_executable("runner_fixture", {"--ignored", "--exact", "abort::stack_overflow"});
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(normalize(r.err),
              "\nthread 'abort::stack_overflow' (N) has overflowed its stack\n"
              "fatal runtime error: stack overflow, aborting\n");
    // Without `--test-threads 1` the test's name is not printed ahead of its result, so an aborted
    // run leaves just the header. The counterpart in the FixtureRun suite passes that option and
    // sees the name as well.
    EXPECT_EQ(r.out, "\nrunning 1 test\n");
}

TEST(FaultInjection, DoublePanicAbortsAfterWritingTheCapturedOutput) {
    const ProcessResult r =
        run_executable("runner_fixture", {"--ignored", "--exact", "abort::double_panic"});
    EXPECT_EQ(r.signal, SIGABRT);
    // The output captured before the abort, with the first panic's report, reaches standard
    // output; the report of the second panic, which cannot unwind, goes to standard error.
    EXPECT_EQ(normalize(r.out),
              "\nrunning 1 test\n"
              "before abort\n"
              "\nthread 'abort::double_panic' (N) panicked at fixture/abort.cpp:L:C:\nfirst\n"
              "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n");
    EXPECT_EQ(normalize(r.err),
              "\nthread 'abort::double_panic' (N) panicked at fixture/abort.cpp:L:C:\nsecond\n"
              "fatal runtime error: panicked while unwinding, aborting\n");
}

TEST(FaultInjection, ThreadsThatOutliveTheirTestDoNotDisturbTheRun) {
    // One test thread makes the second test start after the first has been reported, while threads
    // of the first may still be printing. The exact comparison leaves no room for their text in
    // the report.
    const ProcessResult r = run_executable("fault_fixture", {"--test-threads", "1", "outlive::"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize(r.out),
              "\nrunning 2 tests\n"
              "test outlive::threads_keep_printing ... ok\n"
              "test outlive::unaffected_by_the_printers ... ok\n" +
                  summary(2, 0, 0, 0, 2));
}

TEST(FaultInjection, HundredMebibytesOfCapturedOutput) {
    const ProcessResult passing =
        run_executable("fault_fixture", {"--exact", "flood::hundred_mib"});
    EXPECT_EQ(passing.exit_status, 0);
    // Captured output of a passing test is dropped, so the report stays under 1000 bytes however
    // much the test printed.
    EXPECT_LT(passing.out.size(), 1000u);

    const ProcessResult failing =
        run_executable("fault_fixture", {"--exact", "flood::hundred_mib_then_fail"});
    EXPECT_EQ(failing.exit_status, 101);
    // 1600 * 64 * 1024 = 104857600 bytes, which is 100 MiB and fits in a 32-bit unsigned value.
    const std::size_t flood = 1600u * 64u * 1024u;
    const std::string header = "---- flood::hundred_mib_then_fail stdout ----\n";
    const auto at = failing.out.find(header);
    ASSERT_NE(at, std::string::npos);
    // `substr` stops at the end of the text without an error, so the size check below is what
    // notices a cut-off flood. The character check then notices foreign text mixed into it.
    const std::string block = failing.out.substr(at + header.size(), flood);
    EXPECT_EQ(block.size(), flood);
    EXPECT_EQ(block.find_first_not_of("x\n"), std::string::npos);
    EXPECT_NE(failing.out.find("failed after the flood\n", at + header.size() + flood),
              std::string::npos);
}

// Every completion is reported exactly once and the counts add up, over 10,000 test cases on
// several threads.
TEST(FaultInjection, TenThousandTestCasesEachReportedOnce) {
    const ProcessResult r = run_executable(
        "many_tests", {"-Z", "unstable-options", "--format", "json", "--test-threads", "8"},
        {"KESTRO_UNSTABLE_OPTIONS=1"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    std::map<std::string, int> started, finished;
    std::map<std::string, std::string> event_of;
    const std::regex started_line(
        R"x(\{ "type": "test", "event": "started", "name": "([^"]+)" \})x");
    // The order of the keys separates the two kinds of line: a started event has "event" right
    // after "type", a result has "name" there, so no line matches both. The trailing `.*` accepts
    // further fields, and lines about the suite match neither pattern.
    const std::regex result_line(
        R"x(\{ "type": "test", "name": "([^"]+)", "event": "([a-z]+)".*)x");
    std::istringstream lines(r.out);
    std::string line, last;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, started_line)) {
            ++started[m[1]];
        } else if (std::regex_match(line, m, result_line)) {
            ++finished[m[1]];
            event_of[m[1]] = m[2];
        }
        // After the loop this holds the final line, which is the suite's summary checked at the
        // end.
        last = line;
    }
    EXPECT_EQ(started.size(), 10000u);
    EXPECT_EQ(finished.size(), 10000u);
    // Size and counts are needed together: a name reported twice leaves the size at 10000 but has
    // a count of 2, and a missing name lowers the size to 9999.
    for (const auto& [name, n] : started)
        EXPECT_EQ(n, 1) << name;
    for (const auto& [name, n] : finished)
        EXPECT_EQ(n, 1) << name;
    // One sample of each outcome. A name without a result would yield an empty string from
    // `operator[]` and fail the comparison. The totals below agree with the map: 8000 + 1000 +
    // 1000 = 10000.
    EXPECT_EQ(event_of["many::00003"], "failed");
    EXPECT_EQ(event_of["many::00007"], "ignored");
    EXPECT_EQ(event_of["many::09999"], "ok");
    EXPECT_EQ(normalize_between(last, "\"exec_time\": ", " }", "T"),
              R"({ "type": "suite", "event": "failed", "passed": 8000, "failed": 1000, )"
              R"("ignored": 1000, "measured": 0, "filtered_out": 0, "exec_time": T })");
}

}  // namespace
}  // namespace kestro::testing
