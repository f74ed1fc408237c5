// Test cases that try to end or hold the run outside their own span. ENDING_EXIT names where
// exit(0) is called: "set-up", "tear-down" (both global) or "rows" (a table's row function).
// abandoned::…: bodies that outlive their timeout (KESTRO_TEST_TIMEOUT=1) and then act while
// the run finishes: exit(0) once the global tear-down runs, or hold a lock of stdio for ever.
// late::…: runs that are still busy after their last test ended, for a signal to arrive then;
// ENDING_SLOW_SET_UP makes the global set-up wait for one. Each busy moment is announced on
// standard output, written past the capture. late::leaves_a_failing_thread leaves a thread that
// fails once the global tear-down runs, as ENDING_LATE_FAILURE says: "expect", "assert",
// "panic" or "throw".
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/kestro.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"

namespace ending_fixture {

bool exits_in(std::string_view where) {
    const char* value = std::getenv("ENDING_EXIT");
    return value != nullptr && value == where;
}

std::atomic<bool> tearing_down{false};

// Set while a thread left running by late::leaves_a_failing_thread has yet to fail and end.
std::atomic<bool> late_thread_running{false};

// Straight to descriptor 1, so that the moment shows on the console whatever captures.
void announce(std::string_view line) {
    (void)!::write(1, line.data(), line.size());
}

KESTRO_GLOBAL_SETUP(set_up) {
    if (exits_in("set-up")) {
        std::exit(0);
    }
    if (std::getenv("ENDING_SLOW_SET_UP") != nullptr) {
        announce("set-up waiting\n");
        for (int i = 0; i < 100; ++i) {
            usleep(100 * 1000);
        }
    }
}

KESTRO_GLOBAL_TEARDOWN(tear_down) {
    tearing_down.store(true);
    if (exits_in("tear-down")) {
        std::exit(0);
    }
    // Time for an abandoned body to act while the tear-down still runs.
    if (std::getenv("ENDING_SLOW_TEAR_DOWN") != nullptr) {
        usleep(500 * 1000);
    }
    // The run (or the test's own process) goes on until the thread left running has failed,
    // unless it is to fail only once the process ends.
    const bool late_at_exit = std::getenv("ENDING_LATE_AT_EXIT") != nullptr;
    for (int i = 0; i < 500 && !late_at_exit && late_thread_running.load(); ++i) {
        usleep(10 * 1000);
    }
}

KESTRO_TEST(fails) {
    kestro::runtime::panic_static("a failure");
}

KESTRO_TEST(passes) {}

std::vector<int> rows() {
    if (exits_in("rows")) {
        std::exit(0);
    }
    return {1, 2};
}
KESTRO_TEST_TABLE(table, rows, int row) {
    KESTRO_ASSERT(row > 0);
}

namespace abandoned {

KESTRO_TEST(exits_in_tear_down) {
    while (!tearing_down.load()) {
        usleep(10 * 1000);
    }
    std::exit(0);
}

KESTRO_TEST(holds_stdout) {
    flockfile(stdout);
    for (;;) {
        pause();
    }
}

// Standard input becomes a pipe that never ends, so getchar() waits with stdin's lock held.
KESTRO_TEST(reads_stdin) {
    int never_ends[2];
    if (pipe(never_ends) != 0 || dup2(never_ends[0], 0) != 0) {
        kestro::runtime::panic_static("no pipe");
    }
    (void)std::getchar();
    for (;;) {
        pause();
    }
}

}  // namespace abandoned

namespace late {

// Destroyed when the test's thread ends, after the test's completion went out.
struct SlowToDestroy {
    ~SlowToDestroy() {
        announce("thread-local destructor waiting\n");
        usleep(1000 * 1000);
    }
};

KESTRO_TEST(slow_thread_local_destructor) {
    thread_local SlowToDestroy slow;
    (void)&slow;
}

// A failure section far larger than a pipe holds: the console is still writing it when the
// reader, slow to read, has seen its start.
KESTRO_TEST(floods_its_failure_section) {
    const std::string line(1023, 'x');
    for (int i = 0; i < 2048; ++i) {
        kestro::runtime::println(line);
    }
    kestro::runtime::panic_static("after the flood");
}

// A thread it never joins fails a non-fatal check once the test has ended; the next test waits
// for that (a second at most), so that the run is still going when it happens.
std::atomic<bool> late_check_done{false};

KESTRO_TEST(check_after_the_end) {
    auto thread = kestro::runtime::spawn("left running", 0, [] {
        usleep(100 * 1000);
        KESTRO_EXPECT_EQ(1 + 1, 3);
        late_check_done.store(true);
    });
    if (!thread) {
        kestro::runtime::panic_static("no thread");
    }
    thread->detach();
}

KESTRO_TEST(waits_for_the_late_check) {
    for (int i = 0; i < 100 && !late_check_done.load(); ++i) {
        usleep(10 * 1000);
    }
}

void fail_as_asked(std::string_view how) {
    if (how == "expect") {
        KESTRO_EXPECT_EQ(1 + 1, 3);
    } else if (how == "assert") {
        KESTRO_ASSERT_EQ(1 + 1, 3);
    } else if (how == "panic") {
        kestro::runtime::panic_static("a late panic");
    } else if (how == "throw") {
        throw std::runtime_error("a late exception");
    }
}

// With ENDING_LATE_AT_EXIT the thread fails only once the process ends, after the run told its
// outcome: this object's destructor starts it and waits for it.
std::atomic<bool> exiting{false};
struct WaitsAtExit {
    ~WaitsAtExit() {
        exiting.store(true);
        for (int i = 0; i < 500 && late_thread_running.load(); ++i) {
            usleep(10 * 1000);
        }
    }
} waits_at_exit;

// The thread fails once the test has ended in every run: when the tear-down, which runs after
// the test in its own process too, has begun. It is seen as ended only after it has gone.
KESTRO_TEST(leaves_a_failing_thread) {
    const char* how = std::getenv("ENDING_LATE_FAILURE");
    const std::atomic<bool>& moment =
        std::getenv("ENDING_LATE_AT_EXIT") != nullptr ? exiting : tearing_down;
    late_thread_running.store(true);
    auto thread = kestro::runtime::spawn(
        "left running", 0,
        [how = std::string(how != nullptr ? how : ""), &moment] {
            while (!moment.load()) {
                usleep(10 * 1000);
            }
            fail_as_asked(how);
        },
        [](bool) { late_thread_running.store(false); });
    if (!thread) {
        kestro::runtime::panic_static("no thread");
    }
    thread->detach();
}

}  // namespace late

namespace abandoned {

// Prints without end (bounded at 20 s): once the run stopped waiting for it, nothing more of it
// may be kept.
KESTRO_TEST(prints_for_ever) {
    const std::string line(1023, 'y');
    for (int i = 0; i < 20 * 100; ++i) {
        kestro::runtime::println(line);
        usleep(10 * 1000);
    }
}

}  // namespace abandoned

}  // namespace ending_fixture
