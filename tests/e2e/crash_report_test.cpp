// A test that crashes the process or ends it with exit(): the crash report names the test's
// thread and the signal after the test's captured output, and the process still ends by that
// signal; exit() during a run ends the process with status 101, whatever status was passed.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_output.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

const std::string isolation_note =
    "note: run with `KESTRO_TEST_ISOLATION=process` environment variable to keep the run going "
    "past a crash\n";

struct CrashCase {
    std::string test;
    int signal;
    std::vector<std::string> extra_args;
    std::string out;  // after "\nrunning 1 test\n"
    std::string err;
};

void expect_crashes(const std::vector<CrashCase>& cases) {
    for (const CrashCase& c : cases) {
        std::vector<std::string> args = {"--exact", c.test};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        const ProcessResult r = run_executable("crash_fixture", args);
        EXPECT_EQ(r.signal, c.signal) << c.test;
        EXPECT_EQ(r.exit_status, -1) << c.test;
        EXPECT_EQ(normalize(r.out), "\nrunning 1 test\n" + c.out) << c.test;
        EXPECT_EQ(normalize(r.err), c.err) << c.test;
    }
}

TEST(CrashReport, NamesTheThreadAndTheSignalAfterTheCapturedOutputAndEndsByTheSignal) {
    expect_crashes({
        {"crash::abort",
         SIGABRT,
         {},
         "before the abort\n",
         "\nthread 'crash::abort' (N) crashed: signal 6 (SIGABRT)\n" + isolation_note},
        {"crash::terminate",
         SIGABRT,
         {},
         // std::terminate's own message went into the capture through stdio's stderr.
         "before terminate\n"
         "terminate called after throwing an instance of 'std::runtime_error'\n"
         "  what():  thrown through noexcept\n",
         "\nthread 'crash::terminate' (N) crashed: signal 6 (SIGABRT)\n" + isolation_note},
        {"crash::illegal_instruction",
         SIGILL,
         {},
         "",
         "\nthread 'crash::illegal_instruction' (N) crashed: signal 4 (SIGILL)\n" + isolation_note},
        // Without capture there is no captured output, and the report is the same.
        {"crash::illegal_instruction",
         SIGILL,
         {"--nocapture"},
         "",
         "\nthread 'crash::illegal_instruction' (N) crashed: signal 4 (SIGILL)\n" + isolation_note},
        // The runtime's own abort keeps its report exactly, with nothing added.
        {"crash::panic_through_noexcept",
         SIGABRT,
         {},
         "before the panic\n"
         "\nthread 'crash::panic_through_noexcept' (N) panicked at "
         "tests/fault/crash_fixture.cpp:L:C:\n"
         "through noexcept\n"
         "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n",
         "fatal runtime error: a panic reached a function that cannot unwind, aborting\n"},
    });
}

// Faults (SIGSEGV, SIGFPE): the report, then the disposition in force before the runtime's
// takes over, which ends the process by the signal.
TEST(CrashReport, FaultsReportTheAddressAndThreadsOfTheRuntimeOnly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "ASan and UBSan catch the null store and the division themselves and exit "
                    "with a status of their own";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "TSan's handler, put back after the report, reports the fault again and "
                    "exits with a status of its own";
#endif
    const std::string segv = "crashed: signal 11 (SIGSEGV) at address 0x0\n";
    expect_crashes({
        {"crash::null_dereference",
         SIGSEGV,
         {},
         "before the crash\n",
         "\nthread 'crash::null_dereference' (N) " + segv + isolation_note},
        {"crash::divide_by_zero",
         SIGFPE,
         {},
         "",
         "\nthread 'crash::divide_by_zero' (N) crashed: signal 8 (SIGFPE)\n" + isolation_note},
        {"crash::in_a_spawned_thread",
         SIGSEGV,
         {},
         "before the thread\nin the thread\n",
         "\nthread 'crashing child' (N) " + segv + isolation_note},
        // Not a thread of the runtime's: nothing is added to the usual end.
        {"crash::in_a_foreign_thread", SIGSEGV, {}, "", ""},
    });
}

// With KESTRO_BACKTRACE set, the report carries a backtrace that starts at the frame the signal
// interrupted, symbolised from the executable's debug information.
TEST(CrashReport, BacktraceStartsAtTheCrashingFrame) {
    const ProcessResult r = run_executable(
        "crash_fixture", {"--exact", "crash::illegal_instruction"}, {"KESTRO_BACKTRACE=1"});
    EXPECT_EQ(r.signal, SIGILL);
    const std::string head =
        "\nthread 'crash::illegal_instruction' (N) crashed: signal 4 (SIGILL)\n"
        "stack backtrace:\n"
        "   0: illegal_instruction\n"
        "             at ";
    const std::string err = normalize(r.err);
    EXPECT_EQ(err.substr(0, head.size()), head) << err;
    EXPECT_NE(err.find("tests/fault/crash_fixture.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find("   1: "), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("\n" + isolation_note)) << err;
}

struct ExitCase {
    std::string test;
    std::string err;
};

TEST(ExitDuringARun, FailsTheRunWithStatus101NamingTheCaller) {
    const ExitCase cases[] = {
        {"exits::zero", "error: thread 'exits::zero' (N) called exit(0) during the test run\n"},
        {"exits::three", "error: thread 'exits::three' (N) called exit(3) during the test run\n"},
        {"exits::in_a_spawned_thread",
         "error: thread 'exiting child' (N) called exit(0) during the test run\n"},
    };
    for (const ExitCase& c : cases) {
        const ProcessResult r = run_executable("crash_fixture", {"--exact", c.test});
        EXPECT_EQ(r.exit_status, 101) << c.test;
        EXPECT_EQ(r.out, "\nrunning 1 test\n") << c.test;
        EXPECT_EQ(normalize(r.err), c.err) << c.test;
    }
}

}  // namespace
}  // namespace kestro::testing
