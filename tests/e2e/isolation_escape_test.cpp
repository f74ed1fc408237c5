// KESTRO_TEST_ISOLATION=process against test cases that try to fool or outlive the runner
// (build/escape_fixture): the outcome comes from the test's own process, nothing a test starts
// outlives the run, a stopped or killed fork server costs only its test, a shortage of
// descriptors delays starts instead of failing them, and an interrupt of the run's process group
// reports the tests it ended as interrupted.
//
// This process is made a child subreaper: whatever a run leaves behind (the fork server, a test's
// escaped descendants, a zombie) comes to it, so that "nothing left" can be checked exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/protocol_support.hpp"

namespace kestro::testing {
namespace {

const std::string isolated = "KESTRO_TEST_ISOLATION=process";

// The processes of earlier runs that came to this process: none, when a run ends cleanly.
// Collects what is there (killing any live one, so one failure does not spill into the next).
std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (long pid = 0; children >> pid;) {
        std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
        std::string text((std::istreambuf_iterator<char>(command)), {});
        std::replace(text.begin(), text.end(), '\0', ' ');
        found.push_back(std::to_string(pid) + ": " + text);
        kill(static_cast<pid_t>(pid), SIGKILL);
    }
    siginfo_t info{};
    while (waitid(P_ALL, 0, &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) {
        info = {};
    }
    return found;
}

class IsolationEscapes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void SetUp() override { (void)leftovers(); }
    void TearDown() override { EXPECT_EQ(leftovers(), std::vector<std::string>{}); }
};

ProcessResult run_isolated(std::vector<std::string> args, std::vector<std::string> env = {}) {
    env.push_back(isolated);
    return run_executable("escape_fixture", std::move(args), std::move(env));
}

std::string failure_note(const std::string& test, const std::string& note) {
    return "---- " + test + " stdout ----\nnote: " + note + "\n";
}

// A copy the test forked reports "ok" for it; the test's own process then ends badly.
TEST_F(IsolationEscapes, AForkedCopyCannotReportForTheTest) {
    const struct {
        std::string test;
        std::string note;
    } cases[] = {
        {"forks::copy_reports_then_exits_3",
         "test process exited with status 3 before reporting an outcome"},
        {"forks::copy_reports_then_aborts", "test process killed by signal 6 (SIGABRT)"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = run_isolated({"--exact", c.test});
        EXPECT_EQ(r.exit_status, 101) << c.test;
        EXPECT_NE(r.out.find("test " + c.test + " ... FAILED\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(failure_note(c.test, c.note)), std::string::npos) << r.out;
    }
}

// Descendants that left the test's process group keep its pipes open or write without end: the
// test is decided when its process ends, within its time limit, and they are killed.
TEST_F(IsolationEscapes, EscapedDescendantsNeitherHoldTheRunNorOutliveIt) {
    for (const std::string test : {"escapes::setsid_daemon", "escapes::double_fork_daemon",
                                   "escapes::exec_writer", "escapes::exec_silent"}) {
        const auto started = std::chrono::steady_clock::now();
        const ProcessResult r = run_isolated({"--exact", test}, {"KESTRO_TEST_TIMEOUT=10"});
        EXPECT_EQ(r.exit_status, 0) << test << "\n" << r.out;
        EXPECT_NE(r.out.find("test " + test + " ... ok\n"), std::string::npos) << r.out;
        // Far below the descendants' 30 s: the run did not wait for them.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << test;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << test;
    }
}

// A test that stops or kills the fork server fails alone; the next test gets a fresh server. The
// tests beside it that ended while their server was stopped, and whose ends it never told, are
// decided by their own wait status, taken by the run once the dead server's processes came to it.
TEST_F(IsolationEscapes, AStoppedOrKilledServerIsReplacedAndOnlyItsTestFails) {
    const struct {
        std::string test;
        std::string note;
        std::string threads;
        std::vector<std::string> others;
    } cases[] = {
        {"server::stopped_by_its_test",
         "the fork server did not tell how the test process ended",
         "1",
         {"server::z_then_one_more", "escapes::exec_silent"}},
        {"server::killed_by_its_test",
         "the fork server ended while this test was running",
         "1",
         {"server::z_then_one_more", "escapes::exec_silent"}},
        {"server::stopped_then_killed_by_its_test",
         "the fork server ended while this test was running",
         "3",
         {"server::beside_a", "server::beside_b", "server::z_then_one_more"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.test);
        std::vector<std::string> args{"--test-threads", c.threads, "--exact", c.test};
        args.insert(args.end(), c.others.begin(), c.others.end());
        const ProcessResult r = run_isolated(args);
        EXPECT_EQ(r.exit_status, 101);
        for (const std::string& other : c.others) {
            EXPECT_NE(r.out.find("test " + other + " ... ok\n"), std::string::npos) << r.out;
        }
        EXPECT_NE(r.out.find(failure_note(c.test, c.note)), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::to_string(c.others.size()) + " passed; 1 failed;"),
                  std::string::npos)
            << r.out;
    }
}

// The spares forked ahead for the next tests are killed before their turn: the next test runs on
// a spare forked after them.
TEST_F(IsolationEscapes, SparesKilledBeforeTheirTurnAreReplaced) {
    const ProcessResult r = run_isolated(
        {"--test-threads", "1", "--exact", "server::kills_the_spares", "server::z_then_one_more"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_NE(r.out.find("test server::kills_the_spares ... ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("test server::z_then_one_more ... ok\n"), std::string::npos) << r.out;
}

// A run of one test starts it without a fork server, under a keeper the run forks itself. Each way
// a test ends is decided as in a server, a test that stops or kills its parent costs only itself,
// and nothing is left; a run of two tests starts both in a server.
TEST_F(IsolationEscapes, ARunOfOneTestNeedsNoServer) {
    const struct {
        std::string label;
        std::string fixture;
        std::string test;
        int status;
        std::string expected;
        std::string setting;  // one more variable of the run's environment, if any
    } cases[] = {
        {"passes", "escape_fixture", "server::z_then_one_more", 0,
         "test server::z_then_one_more ... ok\n", ""},
        {"crashes", "isolation_fixture", "crash::abort", 101,
         "---- crash::abort stdout ----\nbefore abort\n"
         "note: test process killed by signal 6 (SIGABRT)\n",
         ""},
        {"calls exit()", "isolation_fixture", "crash::exit_3", 101,
         failure_note("crash::exit_3",
                      "test process exited with status 3 before reporting an outcome"),
         ""},
        {"hangs past its limit", "isolation_fixture", "hang::sleeps_30s", 101,
         "---- hang::sleeps_30s stdout ----\ngoing to sleep\nnote: timed out after 1s\n",
         "KESTRO_TEST_TIMEOUT=1"},
        {"leaves a daemon", "escape_fixture", "escapes::setsid_daemon", 0,
         "test escapes::setsid_daemon ... ok\n", ""},
        {"stops its parent", "escape_fixture", "server::stopped_by_its_test", 101,
         failure_note("server::stopped_by_its_test",
                      "the fork server did not tell how the test process ended"),
         ""},
        {"kills its parent", "escape_fixture", "server::killed_by_its_test", 101,
         failure_note("server::killed_by_its_test",
                      "the fork server ended while this test was running"),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> env{isolated};
        if (!c.setting.empty()) {
            env.push_back(c.setting);
        }
        const ProcessResult r = run_executable(c.fixture, {"--exact", c.test}, env);
        EXPECT_EQ(r.exit_status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    // A fork server's command line is "/proc/self/exe"; a keeper's is the run's.
    const std::string server_parent = "parent: /proc/self/exe\n";
    const ProcessResult one = run_isolated({"--nocapture", "--exact", "start::parent_a"});
    EXPECT_EQ(one.exit_status, 0) << one.out;
    EXPECT_NE(one.out.find("parent: "), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find(server_parent), std::string::npos) << one.out;
    const ProcessResult two = run_isolated(
        {"--nocapture", "--test-threads", "2", "--exact", "start::parent_a", "start::parent_b"});
    EXPECT_EQ(two.exit_status, 0) << two.out;
    const auto first_server = two.out.find(server_parent);
    EXPECT_NE(first_server, std::string::npos) << two.out;
    EXPECT_NE(two.out.find(server_parent, first_server + 1), std::string::npos) << two.out;
}

// The test closed its output descriptors, or pointed them at a full device, before failing: the
// assertion's text still reaches the failure section.
TEST_F(IsolationEscapes, AFailureWithoutOutputDescriptorsKeepsItsReason) {
    const struct {
        std::string test;
        std::string values;
    } cases[] = {
        {"outputs::closed_then_fails", "  left: 2\n right: 3\n"},
        {"outputs::full_then_fails", "  left: 3\n right: 4\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = run_isolated({"--exact", c.test});
        EXPECT_EQ(r.exit_status, 101);
        const std::regex report("---- " + c.test + " stdout ----\n\nthread '" + c.test +
                                R"(' \(\d+\) panicked at tests/fault/escape_fixture\.cpp:\d+:5:)"
                                "\nassertion `left == right` failed\n" +
                                c.values);
        EXPECT_TRUE(std::regex_search(r.out, report)) << r.out;
    }
}

// 41 test cases on 16 threads with 32 descriptors: the starts that find none wait for others to
// end, and every test case runs.
TEST_F(IsolationEscapes, ADescriptorShortageDelaysStartsInsteadOfFailingThem) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's runtime needs descriptors of its own: on a loaded machine a limit of
    // 32 once ended the run with the sanitizer's status 1 before any test had run.
    GTEST_SKIP() << "the address sanitizer needs descriptors of its own below this limit";
#endif
    ProcessSpec process =
        executable_spec("escape_fixture", {"--test-threads", "16", "load::"}, {isolated});
    process.argv.insert(process.argv.begin(),
                        {"/bin/sh", "-c", "ulimit -n 32 && exec \"$0\" \"$@\""});
    const ProcessResult r = run_process(process);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_NE(r.out.find("test result: ok. 41 passed; 0 failed;"), std::string::npos) << r.out;
}

// Ctrl-C reaches the run's whole process group. Started in a group of its own, the fixture gets
// SIGINT at a varying moment after its tests were announced (some while their processes start);
// the report file then names both as interrupted, and the process ends by the signal.
TEST_F(IsolationEscapes, ACtrlCToTheGroupReportsTheRunningTestsAsInterrupted) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer holds an asynchronous signal back until the receiving thread next
    // enters one of its interceptors, which the sleeping run may not do for the tests' 30 s.
    GTEST_SKIP() << "the thread sanitizer defers the signal's delivery";
#endif
    for (int attempt = 0; attempt < 6; ++attempt) {
        const std::filesystem::path folder = fresh_folder();
        const ProcessSpec process = executable_spec(
            "escape_fixture",
            {"-Z", "unstable-options", "--format", "json", "--test-threads", "2", "hang::"},
            {isolated, "KESTRO_UNSTABLE_OPTIONS=1",
             "XML_OUTPUT_FILE=" + (folder / "test.xml").string()});
        const RunningProcess running = start_process(process, true);
        const std::string marker = R"("event": "started", "name": "hang::sleeps_30s_b")";
        std::string seen;
        char buffer[4096];
        while (seen.find(marker) == std::string::npos) {
            const ssize_t got = read(running.out_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        ASSERT_NE(seen.find(marker), std::string::npos) << seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt % 3)));
        kill(-running.pid, SIGINT);
        ProcessResult r = collect_output(running.out_fd, running.err_fd, -1, "");
        wait_for_exit(running.pid, r);
        r.out = seen + r.out;

        EXPECT_EQ(r.signal, SIGINT) << attempt << "\n" << r.out << r.err;
        const std::string document = read_file(folder / "test.xml");
        std::size_t interrupted = 0;
        const std::string message =
            R"(<failure message="the run was interrupted by SIGINT while this test was running")";
        for (std::size_t at = 0; (at = document.find(message, at)) != std::string::npos; ++at) {
            ++interrupted;
        }
        EXPECT_EQ(interrupted, 2u) << attempt << "\n" << document;
        for (const std::string wrong : {"without a report", "fork server", "killed by signal"}) {
            EXPECT_EQ(document.find(wrong), std::string::npos) << attempt << "\n" << document;
            EXPECT_EQ(r.out.find(wrong), std::string::npos) << attempt << "\n" << r.out;
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << attempt;
    }
}

}  // namespace
}  // namespace kestro::testing
