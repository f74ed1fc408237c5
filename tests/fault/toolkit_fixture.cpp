// Test cases for the toolkit of test writers: exceptions that escape a body, fixtures, process-wide
// set-up and tear-down, tables of cases and typed tests. Each failing case fails in one known way.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro/kestro.hpp"
#include "runtime/capture.hpp"

namespace toolkit {

namespace exceptions {
struct Unlisted {
    int code;
};

KESTRO_TEST(runtime_error) {
    throw std::runtime_error("disk on fire");
}
KESTRO_TEST(user_type) {
    throw Unlisted{7};
}
KESTRO_TEST(integer) {
    throw 42;
}
// Caught by the body itself: nothing escapes.
KESTRO_TEST(caught_inside) {
    try {
        throw std::logic_error("handled");
    } catch (const std::logic_error&) {
    }
}
}  // namespace exceptions

namespace results {
KESTRO_TEST_RESULT(returns_nothing) {
    return {};
}
KESTRO_TEST_RESULT(returns_an_error_on_one_path) {
    if (std::string("abc").size() == 3) {
        return std::unexpected("three letters is too short");
    }
    return {};
}
// A deduced body that only ever fails.
KESTRO_TEST(returns_a_bare_unexpected) {
    return std::unexpected("never ready");
}
}  // namespace results

namespace fixtures {
// Says when it is built and destroyed, into the test's captured output.
struct Journal {
    Journal() { kestro::runtime::print("journal opened\n"); }
    ~Journal() {
        kestro::runtime::print("journal closed with " + std::to_string(entries_.size()) +
                               " entries\n");
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

  protected:
    void add(std::string entry) { entries_.push_back(std::move(entry)); }
    std::vector<std::string> entries_;
    int opened_at_ = 0;  // value-initialised
};

KESTRO_TEST_F(Journal, first_sees_a_fresh_journal) {
    KESTRO_ASSERT(entries_.empty());
    KESTRO_ASSERT_EQ(opened_at_, 0);
    add("one");
    opened_at_ = 1;
}
KESTRO_TEST_F(Journal, second_sees_a_fresh_journal) {
    KESTRO_ASSERT(entries_.empty());
    KESTRO_ASSERT_EQ(opened_at_, 0);
    add("one");
    add("two");
}
KESTRO_TEST_F(Journal, failing_body) {
    add("written before the failure");
    KESTRO_ASSERT_EQ(entries_.size(), 2u);
}
KESTRO_TEST_F(Journal, throwing_body) {
    add("written before the throw");
    throw std::runtime_error("journal full");
}
KESTRO_TEST_F(Journal, returned_error) {
    add("written before the error");
    return std::unexpected("journal rejected");
}
}  // namespace fixtures

namespace global {
// TOOLKIT_FAIL makes one of them fail, to show what follows.
bool asked_to_fail(std::string_view which) {
    const char* value = std::getenv("TOOLKIT_FAIL");
    return value != nullptr && value == which;
}

KESTRO_GLOBAL_SETUP(open_first) {
    kestro::runtime::print("set-up: open_first\n");
    if (asked_to_fail("set-up")) {
        throw std::runtime_error("no database");
    }
}
KESTRO_GLOBAL_SETUP(open_second) {
    kestro::runtime::print("set-up: open_second\n");
}
KESTRO_GLOBAL_TEARDOWN(close_first) {
    kestro::runtime::print("tear-down: close_first\n");
}
KESTRO_GLOBAL_TEARDOWN(close_second) {
    kestro::runtime::print("tear-down: close_second\n");
    if (asked_to_fail("tear-down")) {
        kestro::runtime::panic_static("could not close");
    }
}
}  // namespace global

}  // namespace toolkit
