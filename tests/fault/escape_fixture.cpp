// Test cases that, run in child processes, try to fool or outlive the runner: a forked copy that
// reports for the test, descendants that escape the test's process group, a test that stops or
// kills the fork server or its spare children, one that loses its output descriptors, and many that
// run at once. Every sleep is bounded, so that a runner that fails to end them cannot hold a test
// run for ever.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/checks.hpp"
#include "kestro/declarations.hpp"
#include "kestro/panic.hpp"

namespace escape_fixture {
namespace {

// The forked copy returns from the test, so it goes on to report for it; the test's own process
// waits for that report to be written, then ends as `end` says.
template <class End>
void copy_reports_then(End end) {
    const pid_t copy = fork();
    if (copy == 0) {
        return;
    }
    int status = 0;
    waitpid(copy, &status, 0);
    end();
}

// A descendant in a session of its own, outside the test's process group, that keeps the test's
// pipes open.
template <class Body>
void escape(Body body) {
    const pid_t escaped = fork();
    if (escaped == 0) {
        setsid();
        body();
        _exit(0);
    }
}

[[noreturn]] void exec_shell(const char* command) {
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
}

}  // namespace

namespace forks {
KESTRO_TEST(copy_reports_then_exits_3) {
    copy_reports_then([] { _exit(3); });
}
KESTRO_TEST(copy_reports_then_aborts) {
    copy_reports_then([] { std::abort(); });
}
}  // namespace forks

namespace escapes {
KESTRO_TEST(setsid_daemon) {
    escape([] { sleep(30); });
}
// The daemon's parent ends at once, so the daemon is an orphan while the test still runs.
KESTRO_TEST(double_fork_daemon) {
    const pid_t middle = fork();
    if (middle == 0) {
        escape([] { sleep(30); });
        _exit(0);
    }
    int status = 0;
    waitpid(middle, &status, 0);
}
KESTRO_TEST(exec_writer) {
    escape([] { exec_shell("exec timeout 30 yes escaped"); });
}
KESTRO_TEST(exec_silent) {
    escape([] { exec_shell("exec sleep 30"); });
}
}  // namespace escapes

namespace server {
KESTRO_TEST(stopped_by_its_test) {
    kill(getppid(), SIGSTOP);
}
KESTRO_TEST(killed_by_its_test) {
    kill(getppid(), SIGKILL);
    // Ended with the server; bounded should it not be.
    sleep(30);
}
// The server's other children are the spares forked ahead for the next tests: all killed, and
// gone (reaped by the server) before the test ends.
KESTRO_TEST(kills_the_spares) {
    const std::string server = std::to_string(getppid());
    std::vector<pid_t> killed;
    // The next spare may still be being forked as this test starts.
    for (int waited_ms = 0; killed.empty() && waited_ms < 5000; waited_ms += 10) {
        std::ifstream children("/proc/" + server + "/task/" + server + "/children");
        for (pid_t pid = 0; children >> pid;) {
            if (pid != getpid() && kill(pid, SIGKILL) == 0) {
                killed.push_back(pid);
            }
        }
        if (killed.empty()) {
            usleep(10'000);
        }
    }
    KESTRO_ASSERT(!killed.empty());
    for (const pid_t pid : killed) {
        for (int waited_ms = 0; kill(pid, 0) == 0 && waited_ms < 5000; waited_ms += 10) {
            usleep(10'000);
        }
    }
}
// The state letter of a process ('T' stopped, 'Z' ended and not reaped), '?' when it is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : '?';
}

// Waits (bounded) until `done` says so; steps of 10 ms.
template <typename Done>
void wait_until(Done done) {
    for (int waited_ms = 0; !done() && waited_ms < 5000; waited_ms += 10) {
        usleep(10'000);
    }
}

// Stops its server while the tests beside it still run, lets them end (they wait for the stop),
// then kills the server once both are its unreaped children: their ends were never told.
KESTRO_TEST(stopped_then_killed_by_its_test) {
    const pid_t server = getppid();
    usleep(100'000);
    kill(server, SIGSTOP);
    wait_until([&] {
        int ended = 0;
        std::ifstream children("/proc/" + std::to_string(server) + "/task/" +
                               std::to_string(server) + "/children");
        for (pid_t pid = 0; children >> pid;) {
            ended += process_state(pid) == 'Z' ? 1 : 0;
        }
        return ended >= 2;
    });
    kill(server, SIGKILL);
    sleep(30);
}
KESTRO_TEST(beside_a) {
    wait_until([] { return process_state(getppid()) == 'T'; });
}
KESTRO_TEST(beside_b) {
    wait_until([] { return process_state(getppid()) == 'T'; });
}
KESTRO_TEST(z_then_one_more) {}
}  // namespace server

// The first word of the parent's command line: "/proc/self/exe" for a fork server, the run's own
// for a test the run started before it had one.
namespace start {
void print_parent() {
    std::ifstream command("/proc/" + std::to_string(getppid()) + "/cmdline");
    std::string first;
    std::getline(command, first, '\0');
    const std::string line = "parent: " + first + "\n";
    (void)!write(STDOUT_FILENO, line.data(), line.size());
}
KESTRO_TEST(parent_a) {
    print_parent();
}
KESTRO_TEST(parent_b) {
    print_parent();
}
}  // namespace start

namespace outputs {
KESTRO_TEST(closed_then_fails) {
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    const int one = 1;
    KESTRO_ASSERT_EQ(one + 1, 3);
}
KESTRO_TEST(full_then_fails) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    dup2(full, STDOUT_FILENO);
    dup2(full, STDERR_FILENO);
    const int two = 2;
    KESTRO_ASSERT_EQ(two + 1, 4);
}
}  // namespace outputs

// Many short test cases at once, each holding its process's descriptors for a moment.
namespace load {
#define ESCAPE_FIXTURE_BRIEF(n) \
    KESTRO_TEST(t##n) {         \
        usleep(20'000);         \
    }
ESCAPE_FIXTURE_BRIEF(00)
ESCAPE_FIXTURE_BRIEF(01)
ESCAPE_FIXTURE_BRIEF(02)
ESCAPE_FIXTURE_BRIEF(03)
ESCAPE_FIXTURE_BRIEF(04)
ESCAPE_FIXTURE_BRIEF(05)
ESCAPE_FIXTURE_BRIEF(06)
ESCAPE_FIXTURE_BRIEF(07)
ESCAPE_FIXTURE_BRIEF(08)
ESCAPE_FIXTURE_BRIEF(09)
ESCAPE_FIXTURE_BRIEF(10)
ESCAPE_FIXTURE_BRIEF(11)
ESCAPE_FIXTURE_BRIEF(12)
ESCAPE_FIXTURE_BRIEF(13)
ESCAPE_FIXTURE_BRIEF(14)
ESCAPE_FIXTURE_BRIEF(15)
ESCAPE_FIXTURE_BRIEF(16)
ESCAPE_FIXTURE_BRIEF(17)
ESCAPE_FIXTURE_BRIEF(18)
ESCAPE_FIXTURE_BRIEF(19)
ESCAPE_FIXTURE_BRIEF(20)
ESCAPE_FIXTURE_BRIEF(21)
ESCAPE_FIXTURE_BRIEF(22)
ESCAPE_FIXTURE_BRIEF(23)
ESCAPE_FIXTURE_BRIEF(24)
ESCAPE_FIXTURE_BRIEF(25)
ESCAPE_FIXTURE_BRIEF(26)
ESCAPE_FIXTURE_BRIEF(27)
ESCAPE_FIXTURE_BRIEF(28)
ESCAPE_FIXTURE_BRIEF(29)
ESCAPE_FIXTURE_BRIEF(30)
ESCAPE_FIXTURE_BRIEF(31)
ESCAPE_FIXTURE_BRIEF(32)
ESCAPE_FIXTURE_BRIEF(33)
ESCAPE_FIXTURE_BRIEF(34)
ESCAPE_FIXTURE_BRIEF(35)
ESCAPE_FIXTURE_BRIEF(36)
ESCAPE_FIXTURE_BRIEF(37)
ESCAPE_FIXTURE_BRIEF(38)
ESCAPE_FIXTURE_BRIEF(39)
ESCAPE_FIXTURE_BRIEF(40)
}  // namespace load

namespace hang {
KESTRO_TEST(sleeps_30s_a) {
    sleep(30);
}
KESTRO_TEST(sleeps_30s_b) {
    sleep(30);
}
}  // namespace hang

}  // namespace escape_fixture
