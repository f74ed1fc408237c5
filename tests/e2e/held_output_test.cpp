// Without capture, what a test prints is held per thread and written in large pieces. A reader
// of the pipes still gets every byte in the order each thread wrote it: across the two streams,
// across a spawn and a join, and when the test crashes or calls exit() with bytes still held.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/run_output.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

constexpr int bed_tests = 6;

const std::string isolation_note =
    "note: run with `KESTRO_TEST_ISOLATION=process` environment variable to keep the run going "
    "past a crash\n";

struct EndCase {
    std::string label;
    std::string test;
    bool merged;  // standard error on the standard output's pipe
    int signal;   // 0: ends with status 101
    std::string out;
    std::string err;
};

ProcessResult run_bed(const std::vector<std::string>& args, bool merged) {
    ProcessSpec process = executable_spec("held_output_fixture", args);
    process.stderr_into_stdout = merged;
    return run_process(process);
}

void expect_ends(const std::vector<EndCase>& cases) {
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = run_bed({"--nocapture", "--exact", c.test}, c.merged);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(r.exit_status, c.signal == 0 ? 101 : -1);
        EXPECT_EQ(normalize(r.out), "\nrunning 1 test\n" + c.out);
        EXPECT_EQ(normalize(r.err), c.err);
    }
}

TEST(HeldOutput, ReachesThePipeBeforeTheCrashReport) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers catch the null store themselves and exit with a status of "
                    "their own";
#endif
    const std::string segv = "crashed: signal 11 (SIGSEGV) at address 0x0\n";
    expect_ends({
        {"each stream on its pipe", "print_then_crash", false, SIGSEGV,
         "through cout\nthrough printf\nno line end",
         "through cerr\n\nthread 'print_then_crash' (N) " + segv + isolation_note},
        {"both streams on one pipe", "print_then_crash", true, SIGSEGV,
         "through cout\nthrough printf\nthrough cerr\nno line end\nthread 'print_then_crash' (N) " +
             segv + isolation_note,
         ""},
        {"a spawned thread crashes after its parent printed", "crash_in_a_spawned_thread", false,
         SIGSEGV, "before the thread\nin the thread\n",
         "\nthread 'crashing child' (N) " + segv + isolation_note},
    });
}

TEST(HeldOutput, ReachesThePipeBeforeAnExitEndsTheRun) {
    expect_ends({{"exit()", "print_then_exit", false, 0, "before exit\n",
                  "error: thread 'print_then_exit' (N) called exit(0) during the test run\n"}});
}

// A test given up on for its time limit still runs and holds what it printed: that goes out
// before its failure is reported, not when the run ends.
TEST(HeldOutput, OfAHungTestPrecedesItsTimeoutFailure) {
    const ProcessResult r = run_executable(
        "isolation_fixture", {"--nocapture", "--test-threads", "2", "--exact", "hang::sleeps_30s"},
        {"KESTRO_TEST_TIMEOUT=0.5"});
    EXPECT_EQ(r.exit_status, 101);
    const std::size_t printed = r.out.find("going to sleep\n");
    ASSERT_NE(printed, std::string::npos) << r.out;
    EXPECT_LT(printed, r.out.find("test hang::sleeps_30s ... FAILED")) << r.out;
}

TEST(HeldOutput, OfAForkedChildComesBetweenItsParentsLines) {
    const ProcessResult r =
        run_bed({"--nocapture", "--test-threads", "1", "--exact", "forks_a_printing_child"}, false);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(normalize(r.out),
              "\nrunning 1 test\ntest forks_a_printing_child ... before the fork\nin the "
              "child\nafter the child\nok\n" +
                  summary(1, 0, 0, 0, bed_tests - 1));
}

// The same interleaving as a reader of both streams saw when every insertion was written at
// once, and as the capture keeps it.
TEST(HeldOutput, KeepsTheOrderOfTheTwoStreams) {
    const std::string lines = "out 1\nerr 1\nout 2\nerr 2\nout 3\nerr 3\npartial err 4\nline\n";
    struct Case {
        std::string label;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {"without capture",
         {"--nocapture"},
         "test streams_alternate ... " + lines + "ok\n" + summary(1, 0, 0, 0, bed_tests - 1)},
        {"captured",
         {"--show-output"},
         "test streams_alternate ... ok\n\nsuccesses:\n\n---- streams_alternate stdout ----\n" +
             lines + "\n\nsuccesses:\n    streams_alternate\n" +
             summary(1, 0, 0, 0, bed_tests - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"--test-threads", "1", "--exact", "streams_alternate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run_bed(args, true);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(normalize(r.out), "\nrunning 1 test\n" + c.out);
    }
}

// Each thread's lines in order, the spawned thread's after what its parent printed before the
// spawn, and all of it before the test's result.
TEST(HeldOutput, KeepsTheOrderOfTwoThreadsOfOneTest) {
    std::string lines;
    for (int i = 0; i < 5000; ++i) {
        lines += "test thread line " + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 5000; ++i) {
        lines += "helper line " + std::to_string(i) + "\n";
    }
    lines += "after the join\n";
    const ProcessResult r =
        run_bed({"--nocapture", "--test-threads", "1", "--exact", "two_threads"}, false);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize(r.out), "\nrunning 1 test\ntest two_threads ... " + lines + "ok\n" +
                                    summary(1, 0, 0, 0, bed_tests - 1));
}

}  // namespace
}  // namespace kestro::testing
