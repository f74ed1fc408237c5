// End-to-end interrupts of build/runner_fixture while it writes report files: on SIGINT or
// SIGTERM the files are finished, the test cases still running reported as failed because of
// the interrupt, and the process ends by that signal; a kill that cannot be caught leaves no
// report under its name at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/protocol_support.hpp"
#include "tests/support/fixture_table.hpp"

namespace kestro::testing {
namespace {

std::string interrupted_suite_head_of(int tests) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" )"
           R"(package="test" id="0" errors="0" failures="1" tests=")" +
           std::to_string(tests) + R"(" skipped="0" >)";
}

std::string interrupted_case(const std::string& signal) {
    return R"(<testcase classname="slow" name="over_a_minute" time="T"><failure message="the run )"
           R"(was interrupted by )" +
           signal + R"( while this test was running" type="assert"/></testcase>)";
}

TEST(Interrupt, ReportFilesAreFinishedAndTheProcessEndsByTheSignal) {
    const struct {
        const char* label;
        int signal;
        std::vector<std::string> threads;
        std::vector<std::string> markers;
        std::string signal_name;
    } cases[] = {
        {"one thread, SIGTERM",
         SIGTERM,
         {"--test-threads", "1"},
         {"test slow::over_a_minute ... "},
         "SIGTERM"},
        {"three threads, SIGINT",
         SIGINT,
         {"--test-threads", "3"},
         {"test kinds::integration ... ok\n", "test kinds::unknown ... ok\n"},
         "SIGINT"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path folder = fresh_folder();
        std::vector<std::string> args = c.threads;
        args.insert(args.end(), {"--include-ignored", "kinds::", "slow::over_a_minute"});
        const ProcessResult r =
            interrupt_when("runner_fixture", args,
                           {"XML_OUTPUT_FILE=" + (folder / "test.xml").string(),
                            "KESTRO_TEST_REPORT=json:" + (folder / "run.json").string(),
                            "TEST_PREMATURE_EXIT_FILE=" + (folder / "premature").string()},
                           c.markers, c.signal);
        EXPECT_EQ(r.signal, c.signal) << c.label;
        EXPECT_EQ(folder_entries(folder),
                  (std::vector<std::string>{"premature", "run.json", "test.xml"}))
            << c.label;
        // The passing test cases in the order they finished, as the console shows it.
        const std::string integration =
            R"(<testcase classname="integration" name="kinds::integration" time="T"/>)";
        const std::string unknown =
            R"(<testcase classname="unknown" name="kinds::unknown" time="T"/>)";
        const bool integration_first =
            r.out.find("kinds::integration ... ok") < r.out.find("kinds::unknown ... ok");
        const std::string passed =
            integration_first ? integration + unknown : unknown + integration;
        EXPECT_EQ(normalize_document(read_file(folder / "test.xml")),
                  interrupted_suite_head_of(3) + passed + interrupted_case(c.signal_name) +
                      "<system-out/><system-err/></testsuite></testsuites>\n")
            << c.label;
        const std::string json = read_file(folder / "run.json");
        EXPECT_NE(json.find(R"({ "type": "test", "name": "slow::over_a_minute", "event": )"
                            R"("failed", "message": "the run was interrupted by )" +
                            c.signal_name + " while this test was running\" }\n"),
                  std::string::npos)
            << c.label << json;
        EXPECT_TRUE(normalize_document(json).ends_with(
            R"({ "type": "suite", "event": "failed", "passed": 2, "failed": 1, "ignored": 0, )"
            R"("measured": 0, "filtered_out": )" +
            std::to_string(fixture_filtered_out(3)) + R"(, "exec_time": T }
)")) << c.label
     << json;
        expect_valid_junit_file(folder / "test.xml");
    }
}

TEST(Interrupt, UncatchableKillLeavesNoHalfDocument) {
    const std::filesystem::path folder = fresh_folder();
    const ProcessResult r = interrupt_when(
        "runner_fixture",
        {"--test-threads", "1", "--include-ignored", "kinds::", "slow::over_a_minute"},
        {"XML_OUTPUT_FILE=" + (folder / "test.xml").string()}, {"test slow::over_a_minute ... "},
        SIGKILL);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_FALSE(std::filesystem::exists(folder / "test.xml"));
}

// Under process isolation the child is killed and its test case still reported as interrupted.
// Capture is off, so that the child's line on the console shows that it is asleep. Whether its
// output had reached the parent when the signal came varies, so the output element is left out.
TEST(Interrupt, IsolatedTestIsReportedAsInterrupted) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer holds an asynchronous signal back until the receiving thread next
    // enters one of its interceptors; here that once kept SIGTERM back until the 30-second sleeper
    // had ended, so the run finished as if never signalled. The plain and address builds run it.
    GTEST_SKIP() << "the thread sanitizer defers the signal's delivery";
#endif
    const std::filesystem::path folder = fresh_folder();
    const ProcessResult r = interrupt_when(
        "isolation_fixture", {"--test-threads", "2", "hang::"},
        {"KESTRO_TEST_ISOLATION=process", "XML_OUTPUT_FILE=" + (folder / "test.xml").string()},
        {"test hang::quick ... ok\n"}, SIGTERM);
    EXPECT_EQ(r.signal, SIGTERM);
    static const std::regex child_output(
        R"(<system-out><!\[CDATA\[going to sleep.*?</system-out>)");
    EXPECT_EQ(
        std::regex_replace(normalize_document(read_file(folder / "test.xml")), child_output, ""),
        interrupted_suite_head_of(2) +
            R"(<testcase classname="hang" name="quick" time="T"/>)"
            R"(<testcase classname="hang" name="sleeps_30s" time="T"><failure message="the )"
            R"(run was interrupted by SIGTERM while this test was running" type="assert"/>)"
            R"(</testcase><system-out/><system-err/></testsuite></testsuites>)"
            "\n");
    expect_valid_junit_file(folder / "test.xml");
}

// A signal outside the loop's wait, from the opening of the files to their commit: in the global
// set-up (no test ran), while a test's thread still ends after its completion went out, while the
// console writes a failure section far larger than the pipe holds. The files are whole, then the
// process ends by the signal.
TEST(Interrupt, SignalsBeforeAndAfterTheLoopFinishTheFilesThenEndTheProcess) {
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string marker;
        std::string junit_part;  // found in the JUnit document
        std::string json_end;    // the JSON document's last line, from "passed"
    } cases[] = {
        {"global set-up",
         {"--exact", "passes"},
         {"ENDING_SLOW_SET_UP=1"},
         "set-up waiting\n",
         R"(tests="0" skipped="0" ><system-out/><system-err/></testsuite></testsuites>)",
         R"("passed": 0, "failed": 0,)"},
        {"a test's thread still ending",
         {"--exact", "late::slow_thread_local_destructor"},
         {},
         "thread-local destructor waiting\n",
         R"(<testcase classname="late" name="slow_thread_local_destructor" time="T"/>)",
         R"("passed": 1, "failed": 0,)"},
        {"the console writing",
         {"--exact", "late::floods_its_failure_section", "passes"},
         {},
         "---- late::floods_its_failure_section stdout ----\n",
         R"(name="floods_its_failure_section" time="T"><failure type="assert"/>)",
         R"("passed": 1, "failed": 1,)"},
        {"the console writing, isolated",
         {"--exact", "late::floods_its_failure_section", "passes"},
         {"KESTRO_TEST_ISOLATION=process"},
         "---- late::floods_its_failure_section stdout ----\n",
         R"(name="floods_its_failure_section" time="T"><failure type="assert"/>)",
         R"("passed": 1, "failed": 1,)"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path folder = fresh_folder();
        std::vector<std::string> env = c.env;
        env.push_back("XML_OUTPUT_FILE=" + (folder / "test.xml").string());
        env.push_back("KESTRO_TEST_REPORT=json:" + (folder / "run.json").string());
        const ProcessResult r = interrupt_when("ending_fixture", c.args, env, {c.marker}, SIGTERM);
        EXPECT_EQ(r.signal, SIGTERM) << c.label << r.err;
        EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"run.json", "test.xml"}))
            << c.label;
        const std::string junit = normalize_document(read_file(folder / "test.xml"));
        EXPECT_NE(junit.find(c.junit_part), std::string::npos) << c.label << junit.substr(0, 400);
        EXPECT_TRUE(junit.ends_with("</testsuites>\n")) << c.label;
        const std::string json = read_file(folder / "run.json");
        const auto last_line = json.rfind("\n{ \"type\": \"suite\"");
        ASSERT_NE(last_line, std::string::npos) << c.label;
        EXPECT_NE(json.find(c.json_end, last_line), std::string::npos)
            << c.label << json.substr(last_line);
        expect_valid_junit_file(folder / "test.xml");
    }
}

// A runner started with SIGTERM ignored (as a background job is with SIGINT) keeps ignoring it.
TEST(Interrupt, SignalIgnoredAtStartStaysIgnored) {
    const std::filesystem::path folder = fresh_folder();
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previous), 0);
    const ProcessResult r =
        interrupt_when("runner_fixture", {"--test-threads", "1", "kinds::", "slow::sleep_150ms"},
                       {"XML_OUTPUT_FILE=" + (folder / "test.xml").string()},
                       {"test slow::sleep_150ms ... "}, SIGTERM);
    ::sigaction(SIGTERM, &previous, nullptr);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(read_file(folder / "test.xml").find(R"(name="sleep_150ms" time=")"),
              std::string::npos);
}

}  // namespace
}  // namespace kestro::testing
