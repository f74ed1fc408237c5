// How a run ends when code outside the test bodies, or a test the run gave up on, tries to end
// it or hold it: exit() from set-ups, tear-downs and row functions fails the run; an abandoned
// test can neither change the status or the reports nor keep the process from ending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/protocol_support.hpp"
#include "tests/e2e/report_support.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

std::string normalized_err(std::string err) {
    return normalize_between(std::move(err), "' (", ") called exit", "N");
}

struct ExitOutsideTests {
    const char* where;
    std::vector<std::string> args;
    bool isolated;
};

class ExitOutsideTheBodies : public ::testing::TestWithParam<ExitOutsideTests> {};

// Each ends the process at once with status 101, naming the thread; nothing reports success.
TEST_P(ExitOutsideTheBodies, FailsTheRun) {
    const ExitOutsideTests& c = GetParam();
    std::vector<std::string> env{std::string("ENDING_EXIT=") + c.where};
    if (c.isolated) {
        env.emplace_back("KESTRO_TEST_ISOLATION=process");
    }
    const ProcessResult r = run_executable("ending_fixture", c.args, env);
    EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
    EXPECT_EQ(normalized_err(r.err),
              "error: thread 'main' (N) called exit(0) during the test run\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitOutsideTheBodies,
    ::testing::Values(ExitOutsideTests{"set-up", {"--exact", "passes"}, false},
                      ExitOutsideTests{"tear-down", {"--exact", "passes", "fails"}, false},
                      ExitOutsideTests{"tear-down", {"--exact", "passes"}, false},
                      ExitOutsideTests{"rows", {"--exact", "passes"}, false},
                      ExitOutsideTests{"rows", {"--list"}, false},
                      ExitOutsideTests{"rows", {"--exact", "passes"}, true},
                      ExitOutsideTests{"rows", {"--list"}, true}));

// Under isolation the set-up runs in the test's own process: its exit is that test's failure.
TEST(ExitOutsideTheBodies, IsolatedSetUpFailsItsTest) {
    const ProcessResult r = run_executable("ending_fixture", {"--exact", "passes"},
                                           {"ENDING_EXIT=set-up", "KESTRO_TEST_ISOLATION=process"});
    EXPECT_EQ(r.exit_status, 101) << r.err;
    EXPECT_NE(r.out.find("test passes ... FAILED\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("test result: FAILED. 0 passed; 1 failed;"), std::string::npos) << r.out;
}

// The abandoned test calls exit(0) while the global tear-down runs: it waits there, and the
// run ends as its reports say.
TEST(AbandonedTest, ExitDuringTheTearDownChangesNothing) {
    const std::string report =
        ::testing::TempDir() + "/abandoned_exit_" + std::to_string(::getpid()) + ".xml";
    const ProcessResult r = run_executable(
        "ending_fixture", {"--exact", "abandoned::exits_in_tear_down", "passes"},
        {"KESTRO_TEST_TIMEOUT=1", "ENDING_SLOW_TEAR_DOWN=1", "KESTRO_TEST_REPORT=junit:" + report});
    EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos) << r.out;
    const std::string junit = read_file(report);
    EXPECT_NE(junit.find("<failure message=\"timed out after 1s\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("</testsuites>"), std::string::npos) << junit;
    std::remove(report.c_str());
}

// A test that times out holding a lock of stdio for ever: the run still ends, as reported.
class AbandonedHoldingStdio : public ::testing::TestWithParam<const char*> {};

TEST_P(AbandonedHoldingStdio, DoesNotHoldTheEnd) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's own _exit flushes stdout and stderr, taking their locks.
    if (std::string_view(GetParam()) == "holds_stdout") {
        GTEST_SKIP() << "the thread sanitizer's _exit waits for the lock of stdout";
    }
#endif
    const ProcessResult r = run_executable(
        "ending_fixture", {"--exact", std::string("abandoned::") + GetParam(), "passes"},
        {"KESTRO_TEST_TIMEOUT=1"});
    EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
    EXPECT_NE(r.out.find("note: timed out after 1s\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, AbandonedHoldingStdio,
                         ::testing::Values("holds_stdout", "reads_stdin"));

// A capture past KESTRO_TEST_CAPTURE_LIMIT keeps its first and last part, and every format says
// how much was dropped between them: on a thread, and read from an isolated test's process.
TEST(CaptureLimit, EveryFormatShowsTheDroppedPart) {
    for (const bool isolated : {false, true}) {
        SCOPED_TRACE(isolated ? "isolated" : "on a thread");
        const std::string folder =
            ::testing::TempDir() + "/capture_limit_" + std::to_string(::getpid());
        std::filesystem::create_directories(folder);
        std::vector<std::string> env{"KESTRO_TEST_CAPTURE_LIMIT=4096",
                                     "XML_OUTPUT_FILE=" + folder + "/r.xml",
                                     "KESTRO_TEST_REPORT=json:" + folder + "/r.json"};
        if (isolated) {
            env.emplace_back("KESTRO_TEST_ISOLATION=process");
        }
        const ProcessResult r =
            run_executable("ending_fixture", {"--exact", "late::floods_its_failure_section"}, env);
        EXPECT_EQ(r.exit_status, 101) << r.err;
        const std::string marker =
            " bytes of output dropped here: the capture keeps the first 2048 and the last 2048 "
            "bytes (KESTRO_TEST_CAPTURE_LIMIT) ...]";
        const std::string line(1023, 'x');
        // The first 2048 bytes are two whole lines.
        EXPECT_NE(r.out.find("stdout ----\n" + line + "\n" + line + "\n\n[... "),
                  std::string::npos);
        const struct {
            const char* label;
            std::string text;
        } documents[] = {
            {"console", r.out},
            {"junit", read_file(folder + "/r.xml")},
            {"json", read_file(folder + "/r.json")},
        };
        for (const auto& d : documents) {
            const auto at = d.text.find(marker);
            ASSERT_NE(at, std::string::npos) << d.label;
            // What follows is the newest output: the end of the panic report.
            EXPECT_NE(d.text.find("after the flood", at), std::string::npos) << d.label;
            EXPECT_EQ(d.text.find(std::string(2048, 'x')), std::string::npos) << d.label;
        }
        std::filesystem::remove_all(folder);
    }
}

// A test that prints for 20 s is stopped at its 1 s limit: its failure section holds the bounded
// capture.
TEST(CaptureLimit, AStoppedTestKeepsNoMoreThanTheBound) {
    for (const bool isolated : {false, true}) {
        SCOPED_TRACE(isolated ? "isolated" : "on a thread");
        std::vector<std::string> env{"KESTRO_TEST_CAPTURE_LIMIT=4096", "KESTRO_TEST_TIMEOUT=1"};
        if (isolated) {
            env.emplace_back("KESTRO_TEST_ISOLATION=process");
        }
        const ProcessResult r =
            run_executable("ending_fixture", {"--exact", "abandoned::prints_for_ever"}, env);
        EXPECT_EQ(r.exit_status, 101) << r.err;
        const std::string section = "---- abandoned::prints_for_ever stdout ----\n";
        const auto at = r.out.find(section);
        ASSERT_NE(at, std::string::npos) << r.out;
        const auto end = r.out.find("note: timed out after 1s\n", at);
        ASSERT_NE(end, std::string::npos) << r.out;
        // The kept lines and the note of what was dropped between them; nothing beyond.
        const std::string kept = r.out.substr(at + section.size(), end - at - section.size());
        EXPECT_LE(kept.size(), 4096u + 200u) << kept;
        EXPECT_NE(kept.find(" bytes of output dropped here: "), std::string::npos) << kept;
    }
}

// The check fails on a thread the test left running, after the test was reported: standard error
// says so, with the test's name, and the run fails.
TEST(LateCheck, FailedCheckAfterItsTestEndedFailsTheRun) {
    const ProcessResult r = run_executable(
        "ending_fixture", {"--test-threads", "1", "--exact", "late::check_after_the_end",
                           "late::waits_for_the_late_check"});
    EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
    EXPECT_NE(r.out.find("test result: ok. 2 passed; 0 failed;"), std::string::npos) << r.out;
    EXPECT_EQ(normalize_between(r.err, "' (", ") check failed", "N"),
              "\nthread 'left running' (N) check failed at tests/fault/ending_fixture.cpp:136:9:\n"
              "assertion `left == right` failed\n  left: 2\n right: 3\n"
              "error: the check above failed after its test `late::check_after_the_end` had "
              "ended\n");
}

}  // namespace
}  // namespace kestro::testing
