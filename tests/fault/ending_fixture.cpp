// Test cases that try to end or hold the run outside their own span. ENDING_EXIT names where
// exit(0) is called: "set-up", "tear-down" (both global) or "rows" (a table's row function).
// abandoned::…: bodies that outlive their timeout (KESTRO_TEST_TIMEOUT=1) and then act while
// the run finishes: exit(0) once the global tear-down runs, or hold a lock of stdio for ever.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "kestro/kestro.hpp"

namespace ending_fixture {

bool exits_in(std::string_view where) {
    const char* value = std::getenv("ENDING_EXIT");
    return value != nullptr && value == where;
}

std::atomic<bool> tearing_down{false};

KESTRO_GLOBAL_SETUP(set_up) {
    if (exits_in("set-up")) {
        std::exit(0);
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

}  // namespace ending_fixture
