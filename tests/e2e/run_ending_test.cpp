// How a run ends when code outside the test bodies, or a test the run gave up on, tries to end
// it or hold it: exit() from set-ups, tear-downs and row functions fails the run; an abandoned
// test can neither change the status or the reports nor keep the process from ending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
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
// run ends as its reports say, the premature-exit file removed. Without capture no capture can
// tell that the test was abandoned.
TEST(AbandonedTest, ExitDuringTheTearDownChangesNothing) {
    const struct {
        const char* label;
        std::vector<std::string> extra_args;
    } cases[] = {
        {"captured", {}},
        {"not captured", {"--nocapture"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string base =
            ::testing::TempDir() + "/abandoned_exit_" + std::to_string(::getpid());
        const std::string report = base + ".xml";
        const std::string marker = base + ".premature";
        std::vector<std::string> args{"--exact", "abandoned::exits_in_tear_down", "passes"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        const ProcessResult r = run_executable(
            "ending_fixture", args,
            {"KESTRO_TEST_TIMEOUT=1", "ENDING_SLOW_TEAR_DOWN=1",
             "KESTRO_TEST_REPORT=junit:" + report, "TEST_PREMATURE_EXIT_FILE=" + marker});
        EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos)
            << r.out;
        const std::string junit = read_file(report);
        EXPECT_NE(junit.find("<failure message=\"timed out after 1s\""), std::string::npos)
            << junit;
        EXPECT_NE(junit.find("</testsuites>"), std::string::npos) << junit;
        EXPECT_FALSE(std::filesystem::exists(marker));
        std::remove(report.c_str());
        std::remove(marker.c_str());
    }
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
              "\nthread 'left running' (N) check failed at tests/fault/ending_fixture.cpp:148:9:\n"
              "assertion `left == right` failed\n  left: 2\n right: 3\n"
              "error: the check above failed after its test `late::check_after_the_end` had "
              "ended\n");
}

// A thread the test left running fails while the tear-down runs, after the test ended: by a
// fatal check, a panic or an exception that ends it, or (in the test's own process, which the
// run sees only through what the process reports) a non-fatal check. In a shared process the
// test stays passed, standard error tells why the run fails, and the run fails; in the test's
// own process the test fails, with that text in its output.
TEST(LateFailure, ThreadThatOutlivedItsTestFailsTheRun) {
    const std::string check_failed = "assertion `left == right` failed\n  left: 2\n right: 3\n";
    const std::string hint =
        "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n";
    const std::string panicked =
        "error: the thread above panicked after its test `late::leaves_a_failing_thread` had "
        "ended\n";
    const struct {
        const char* failure;
        std::string report;
    } failures[] = {
        {"expect",
         "\nthread 'left running' (N) check failed at tests/fault/ending_fixture.cpp:L:C:\n" +
             check_failed +
             "error: the check above failed after its test `late::leaves_a_failing_thread` had "
             "ended\n"},
        {"assert", "\nthread 'left running' (N) panicked at tests/fault/ending_fixture.cpp:L:C:\n" +
                       check_failed + hint + panicked},
        {"panic",
         "\nthread 'left running' (N) panicked at tests/fault/ending_fixture.cpp:L:C:\na late "
         "panic\n" +
             hint + panicked},
        {"throw",
         "\nthread 'left running' (N) panicked at runtime/threads/thread.cpp:L:C:\nuncaught "
         "exception of type std::runtime_error: a late exception\n" +
             hint + panicked},
    };
    const auto normalized = [](const std::string& text) {
        static const std::regex position(R"re(( at [^\s:]+\.cpp):[0-9]+:[0-9]+:)re");
        return std::regex_replace(normalize_between(text, "' (", ") ", "N"), position, "$1:L:C:");
    };
    const std::string own_process_note =
        "note: a thread this test started failed after the test had ended\n";
    for (const auto& f : failures) {
        for (const bool isolated : {false, true}) {
            // A shared process has always reported a late non-fatal check.
            if (!isolated && std::string_view(f.failure) == "expect") {
                continue;
            }
            for (const bool captured : {true, false}) {
                SCOPED_TRACE(std::string(f.failure) + (isolated ? ", own process" : "") +
                             (captured ? "" : ", not captured"));
                std::vector<std::string> args{"--exact", "late::leaves_a_failing_thread"};
                if (!captured) {
                    args.emplace_back("--nocapture");
                }
                std::vector<std::string> env{std::string("ENDING_LATE_FAILURE=") + f.failure};
                if (isolated) {
                    env.emplace_back("KESTRO_TEST_ISOLATION=process");
                }
                const ProcessResult r = run_executable("ending_fixture", args, env);
                EXPECT_EQ(r.exit_status, 101) << r.out << r.err;
                if (!isolated) {
                    EXPECT_NE(r.out.find("test result: ok. 1 passed; 0 failed;"), std::string::npos)
                        << r.out;
                    EXPECT_EQ(normalized(r.err), f.report);
                    continue;
                }
                EXPECT_NE(r.out.find("test late::leaves_a_failing_thread ... FAILED\n"),
                          std::string::npos)
                    << r.out;
                const std::string section = "---- late::leaves_a_failing_thread stdout ----\n";
                if (captured) {
                    EXPECT_NE(normalized(r.out).find(section + f.report + own_process_note),
                              std::string::npos)
                        << r.out;
                    EXPECT_EQ(r.err, "");
                } else {
                    EXPECT_NE(r.out.find(section + own_process_note), std::string::npos) << r.out;
                    EXPECT_EQ(normalized(r.err), f.report);
                }
            }
        }
    }
}

// The thread fails while the process ends, once the run has told its outcome: that failure is
// dropped, so that standard error never tells of a failure that the status does not.
TEST(LateFailure, AfterTheOutcomeWasToldIsNotReported) {
    for (const char* failure : {"expect", "panic"}) {
        SCOPED_TRACE(failure);
        const ProcessResult r = run_executable(
            "ending_fixture", {"--exact", "late::leaves_a_failing_thread"},
            {std::string("ENDING_LATE_FAILURE=") + failure, "ENDING_LATE_AT_EXIT=1"});
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("test result: ok. 1 passed; 0 failed;"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace kestro::testing
