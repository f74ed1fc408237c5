// Test cases whose checks fail, one of each kind, and tests with non-fatal checks, also on
// threads the test starts: the end-to-end tests compare their whole reports.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro/checks.hpp"
#include "kestro/declarations.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"

namespace checks_fixture {

namespace fatal {
KESTRO_TEST(eq_lines) {
    const std::string written = "name: kestro\nversion: 2\nlicence: none\n";
    KESTRO_ASSERT_EQ(written, "name: kestro\nversion: 3\nlicence: none\n");
}

KESTRO_TEST(eq_sequence) {
    std::vector<int> squares;
    for (int i = 0; i < 40; ++i) {
        squares.push_back(i == 35 ? 0 : i * i);
    }
    std::vector<int> expected;
    for (int i = 0; i < 40; ++i) {
        expected.push_back(i * i);
    }
    KESTRO_ASSERT_EQ(squares, expected);
}

KESTRO_TEST(ge) {
    const unsigned free_slots = 2;
    KESTRO_ASSERT_GE(free_slots, 3);
}

KESTRO_TEST(near) {
    KESTRO_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-17);
}

KESTRO_TEST(streq) {
    const char* greeting = "hello\tworld ";
    KESTRO_ASSERT_STREQ(greeting, "hello world");
}

void parse(const std::string& text) {
    if (text.empty()) {
        throw std::out_of_range("empty input");
    }
}

KESTRO_TEST(throws) {
    KESTRO_ASSERT_THROWS(parse(""), std::invalid_argument);
}

KESTRO_TEST(no_throw) {
    KESTRO_ASSERT_NO_THROW(parse(""));
}
}  // namespace fatal

namespace nonfatal {
struct Row {
    int input;
    int doubled;
};

// Every broken row shows, and the test goes on to its end.
KESTRO_TEST(table) {
    const Row rows[] = {{1, 2}, {2, 5}, {3, 6}, {4, 9}};
    for (const Row& row : rows) {
        KESTRO_EXPECT_EQ(row.input * 2, row.doubled);
    }
    kestro::runtime::print("reached the end\n");
}

KESTRO_TEST(all_hold) {
    KESTRO_EXPECT_EQ(2 + 2, 4);
    KESTRO_EXPECT_NEAR(1.0, 1.05, 0.1);
    KESTRO_EXPECT_THROWS(fatal::parse(""), std::out_of_range, "empty");
}

// A failed non-fatal check is never the expected panic.
KESTRO_TEST(expected_panic, KESTRO_SHOULD_PANIC("boom")) {
    KESTRO_EXPECT_STREQ(std::string("a"), "b");
    kestro::runtime::panic_static("boom");
}

KESTRO_TEST(then_fatal) {
    KESTRO_EXPECT_LT(5, 4);
    KESTRO_ASSERT(1 + 1 == 3);
}
}  // namespace nonfatal

namespace spawned {
void run_joined(const char* name, std::function<void()> body) {
    auto thread = kestro::runtime::spawn(name, 0, std::move(body));
    KESTRO_ASSERT(thread.has_value());
    (void)thread->join();
}

// Failures on the threads the test starts, and on the threads those start, count toward the
// test with its own.
KESTRO_TEST(failures_on_threads) {
    KESTRO_EXPECT_EQ(1 + 1, 3);
    run_joined("worker", [] {
        KESTRO_EXPECT(2 < 1);
        run_joined("inner", [] { KESTRO_EXPECT_NE(4, 4); });
    });
    kestro::runtime::print("joined\n");
}
}  // namespace spawned

}  // namespace checks_fixture
