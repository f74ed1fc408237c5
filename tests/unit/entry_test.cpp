/*
 * Checks how a test's settings, exit status and scope become text, then what the KESTRO_TEST
 * macros leave in the registered table. The first three tests feed hand-built values to
 * mode_label, result_from_status and static_test_name. The last one looks up the three tests of
 * the namespace declared, so their names, arguments and relative lines are part of its
 * expectations.
 */
#include "runner/test_case.hpp"

#include <gtest/gtest.h>

namespace kestro::runner {
namespace {

TEST(ModeLabel, FollowsIgnoreThenPanicThenCompileFlags) {
    struct Case {
        bool ignore;
        PanicExpectation::Kind panic;
        bool compile_fail;
        bool compile_only;
        std::optional<std::string_view> label;
        bool crash = false;
    };
    using K = PanicExpectation::Kind;
    // Rows set several flags at once to show which wins: ignore removes the label, then come
    // should panic, should crash, compile fail and compile. With both compile flags and crash set,
    // for example, the label is should crash.
    const Case cases[] = {
        {false, K::No, false, false, std::nullopt},
        {true, K::Yes, true, true, std::nullopt},
        {false, K::Yes, true, true, "should panic"},
        {false, K::YesWithMessage, false, false, "should panic"},
        {false, K::No, true, true, "compile fail"},
        {false, K::No, false, true, "compile"},
        {false, K::No, true, true, "should crash", true},
        {false, K::Yes, false, false, "should panic", true},
        {true, K::No, false, false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        TestCase test;
        test.ignore = c.ignore;
        test.panic_expectation.kind = c.panic;
        test.expect_compile_failure = c.compile_fail;
        test.compile_only = c.compile_only;
        test.crash_expectation.expected = c.crash;
        EXPECT_EQ(mode_label(test), c.label);
    }
}

TEST(ResultFromStatus, ZeroSucceedsOtherStatusesQuoteTheStatus) {
    EXPECT_TRUE(result_from_status(0).has_value());
    EXPECT_EQ(result_from_status(3).error(),
              "the test returned a termination value with a non-zero status code (3) which "
              "indicates a failure");
    EXPECT_EQ(result_from_status(255).error(),
              "the test returned a termination value with a non-zero status code (255) which "
              "indicates a failure");
}

TEST(StaticTestName, IsTheNamespacePathBelowTheRoot) {
    struct Case {
        std::string_view scope;
        std::string_view expected;
    };
    // The outermost component and the probe class are cut away and the entry's name is appended:
    // kestro_models::tests::kestro_probe_x leaves tests, giving tests::x. Unnamed namespaces are
    // dropped in both spellings, GCC's {anonymous} and Clang's (anonymous namespace).
    const Case cases[] = {
        {"static constexpr std::string_view kestro_models::tests::kestro_probe_x::scope()",
         "tests::x"},
        {"static constexpr std::string_view root::a::b::kestro_probe_x::scope()", "a::b::x"},
        {"static constexpr std::string_view root::kestro_probe_x::scope()", "x"},
        {"static constexpr std::string_view kestro_probe_x::scope()", "x"},
        {"static constexpr std::string_view root::{anonymous}::t::kestro_probe_x::scope()", "t::x"},
        {"static std::string_view root::(anonymous namespace)::t::kestro_probe_x::scope()", "t::x"},
    };
    for (const Case& c : cases) {
        StaticTestCase entry;
        entry.name = "x";
        entry.scope = c.scope;
        EXPECT_EQ(static_test_name(entry), c.expected) << c.scope;
    }
    // No scope is assigned here, so the name is taken as it is, with its own :: and quote.
    StaticTestCase literal;
    literal.name = "weird::quote\"name";
    EXPECT_EQ(static_test_name(literal), "weird::quote\"name");
}

// Declared here, in kestro::runner::(anonymous)::declared, to check what the macros record.
namespace declared {
// Keep this directly above with_attributes, which is expected exactly one line further down. The
// empty body must count as success when called.
KESTRO_TEST(plain) {}
KESTRO_TEST(with_attributes, KESTRO_SHOULD_PANIC("boom"), KESTRO_IGNORE("slow")) {}
KESTRO_TEST(returns_status) {
    return ExitCode{3};
}
}  // namespace declared

TEST(DeclarationMacros, RecordNamePositionAttributesAndFunction) {
    const std::vector<TestCase> table = registered_test_table();
    auto find = [&](std::string_view name) -> const TestCase& {
        for (const TestCase& t : table) {
            if (t.name.text == name)
                return t;
        }
        // ASSERT macros need a void function, so a missing name is recorded as a failure and the
        // first entry is returned to keep the reference valid.
        ADD_FAILURE() << "not registered: " << name;
        return table.front();
    };
    const TestCase& plain = find("runner::declared::plain");
    EXPECT_EQ(plain.source_path, "tests/unit/entry_test.cpp");
    EXPECT_EQ(plain.start_col, 1u);
    // The end column is one past the name: 1 + 5 = 6 for plain.
    EXPECT_EQ(plain.end_col, 1u + std::string_view("plain").size());
    EXPECT_EQ(plain.end_line, plain.start_line);
    EXPECT_FALSE(plain.ignore);
    EXPECT_EQ(plain.function.kind, TestFunction::Kind::Test);
    ASSERT_NE(plain.function.test, nullptr);
    EXPECT_TRUE(plain.function.test().has_value());

    const TestCase& attributed = find("runner::declared::with_attributes");
    EXPECT_EQ(attributed.start_line, plain.start_line + 1);
    EXPECT_TRUE(attributed.ignore);
    EXPECT_EQ(attributed.ignore_message, "slow");
    EXPECT_EQ(attributed.panic_expectation.kind, PanicExpectation::Kind::YesWithMessage);
    EXPECT_EQ(attributed.panic_expectation.message, "boom");

    const TestCase& status = find("runner::declared::returns_status");
    EXPECT_EQ(status.function.test().error(), result_from_status(3).error());

    // Strictly less means the table is sorted by name and holds no name twice.
    for (std::size_t i = 1; i < table.size(); ++i) {
        EXPECT_LT(table[i - 1].name.text, table[i].name.text);
    }
}

}  // namespace
}  // namespace kestro::runner
