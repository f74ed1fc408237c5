// KESTRO_TEST_TIMEOUT end to end: a hung test case fails with its output kept, the run goes on,
// the report is complete, and the process exits at once with 101.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/report_support.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

const std::string hang_report_tail =
    "failures:\n"
    "\n"
    "---- hang::sleeps_30s stdout ----\n"
    "going to sleep\n"
    "note: timed out after 0.5s\n"
    "\n"
    "failures:\n"
    "    hang::sleeps_30s\n" +
    summary(1, 1, 0, 0, 22);

TEST(TestTimeout, InProcessAHungTestFailsAndTheRunEndsWithoutWaitingForIt) {
    // One at a time, the quick test case runs first (name order) and the hung one then times out.
    for (const std::string threads : {"1", "2"}) {
        const ProcessResult r =
            run_executable("isolation_fixture", {"--test-threads", threads, "hang::"},
                           {"KESTRO_TEST_TIMEOUT=0.5"});
        EXPECT_EQ(r.exit_status, 101) << threads;
        EXPECT_EQ(
            normalize_report(r.out),
            "\nrunning 2 tests\ntest hang::quick ... ok\ntest hang::sleeps_30s ... FAILED\n\n" +
                hang_report_tail)
            << threads;
        EXPECT_EQ(r.err, "") << threads;
    }
}

TEST(TestTimeout, MalformedValueIsAFatalError) {
    const ProcessResult r =
        run_executable("isolation_fixture", {"hang::quick"}, {"KESTRO_TEST_TIMEOUT=1m"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.out, "");
    const std::string err =
        std::regex_replace(normalize_report(r.err), std::regex(R"(settings_env\.cpp:\d+:\d+)"),
                           "settings_env.cpp:L:C");
    EXPECT_EQ(err,
              "\nthread 'main' (N) panicked at runner/cli/settings_env.cpp:L:C:\n"
              "KESTRO_TEST_TIMEOUT is `1m`, should be a positive number of seconds.\n"
              "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n");
}

}  // namespace
}  // namespace kestro::testing
