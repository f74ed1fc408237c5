// Test cases for the toolkit of test writers: exceptions that escape a body, fixtures, process-wide
// set-up and tear-down, tables of cases and typed tests. Each failing case fails in one known way.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro/kestro.hpp"
#include "runtime/io/capture.hpp"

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

namespace tables {
struct TrimCase {
    std::string input;
    std::string expected;
};
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
// The rows are built when a row runs; each says so into its own captured output.
kestro::runner::Rows<TrimCase> trim_rows() {
    kestro::runtime::print("rows built\n");
    return {
        {"empty", {"", ""}},
        {"inner_space", {" a b ", "a b"}},
        {"tab_is_not_space", {"\tx", "x"}},  // fails: trim only drops spaces
        {{}, {"x", "x"}},
    };
}
KESTRO_TEST_TABLE(trims, trim_rows, const TrimCase& row) {
    KESTRO_ASSERT_EQ(trim(row.input), row.expected);
}

// Twelve unlabelled rows of a type that is no literal: named 00 … 11.
using Squares = std::map<int, int>;  // a macro argument holds no bare comma
std::vector<Squares> square_rows() {
    std::vector<Squares> rows;
    for (int i = 0; i < 12; ++i) {
        rows.push_back({{i, i * i}});
    }
    return rows;
}
KESTRO_TEST_TABLE(squares, square_rows, const Squares& row) {
    const auto [root, square] = *row.begin();
    KESTRO_ASSERT_EQ(root * root, square);
    return kestro::runner::ExitCode{static_cast<std::uint8_t>(root == 7 ? 7 : 0)};
}

std::vector<int> broken_rows() {
    throw std::runtime_error("no rows today");
}
KESTRO_TEST_TABLE(unbuildable, broken_rows, int) {}

using Widths = kestro::runner::TypeList<kestro::runner::Typed<std::int8_t, "i8">,
                                        kestro::runner::Typed<std::int32_t, "i32">,
                                        kestro::runner::Typed<std::uint64_t, "u64">>;
// Fails for the 8-bit type only.
KESTRO_TEST_TYPED(holds_a_thousand, Widths) {
    const T value = static_cast<T>(1000);
    KESTRO_ASSERT_EQ(static_cast<long long>(value), 1000);
}
KESTRO_TEST_TYPED(ignored_for_every_type, Widths, KESTRO_IGNORE("not yet")) {
    KESTRO_ASSERT(sizeof(T) == 0);
}
}  // namespace tables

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
