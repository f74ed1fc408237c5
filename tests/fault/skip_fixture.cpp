// Test cases that skip themselves at run time: with and without a reason, from a fixture whose
// tear-down must still run, from one row of a table, after a failed non-fatal check, from a
// thread the test started, and tests that run on next to them.
#include <cstdio>
#include <string>
#include <vector>

#include "kestro/kestro.hpp"

namespace bed::skips {

KESTRO_TEST(with_reason) {
    KESTRO_SKIP("needs a GPU");
}
KESTRO_TEST(without_reason) {
    KESTRO_SKIP();
}
KESTRO_TEST(runs) {
    KESTRO_ASSERT_EQ(1 + 1, 2);
}

// Says when it is torn down, so that a skip is seen to unwind the test.
struct Device {
    ~Device() { std::puts("device released"); }
};
KESTRO_TEST_F(Device, from_a_fixture) {
    KESTRO_SKIP("device busy");
}

std::vector<int> numbers() {
    return {1, 2, 3};
}
// Only the row of 2 skips.
KESTRO_TEST_TABLE(rows, numbers, int row) {
    if (row == 2) {
        KESTRO_SKIP("two is not supported");
    }
    KESTRO_ASSERT_LT(row, 4);
}

// A failed non-fatal check is not hidden by a later skip.
KESTRO_TEST(after_failed_check) {
    KESTRO_EXPECT_EQ(1, 2);
    KESTRO_SKIP("too late");
}

// A thread the test started cannot skip the test: the thread panics.
KESTRO_TEST(on_a_spawned_thread) {
    auto thread = kestro::spawn("helper", [] { KESTRO_SKIP("from a helper"); });
    KESTRO_ASSERT(!thread.join());
}

}  // namespace bed::skips
