// The check macros: which comparisons hold, and the exact message and position of each failure.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/checks.hpp"
#include "runtime/checks/failed_checks.hpp"
#include "runtime/panic/panic_hook.hpp"
#include "runtime/threads/thread.hpp"
#include "tests/support/scoped_capture.hpp"

namespace {

namespace rt = kestro::runtime;
using kestro::testing::ScopedCapture;

// What the panic hook saw, copied into owned strings so that it can be examined after the panic is
// over.
struct Failure {
    std::string message;
    std::string file;
    unsigned line = 0;
};

// Runs `f` under a hook that records the panic, and returns nothing if no panic was raised. Should
// the hook run more than once, the last panic is the one kept, which the test of nested panics
// relies on.
std::optional<Failure> failure_of(const std::function<void()>& f) {
    std::optional<Failure> failure;
    (void)rt::take_hook();
    rt::set_hook([&](const rt::PanicInfo& info) {
        // The cast makes the line's type match `Failure::line`; brace initialization rejects a
        // narrowing conversion.
        failure = Failure{std::string(info.payload.message()), info.location.file_name(),
                          static_cast<unsigned>(info.location.line())};
    });
    (void)rt::catch_unwind(f);
    (void)rt::take_hook();
    return failure;
}

struct FailingCheck {
    unsigned line;  // where the check is written
    std::function<void()> check;
    // A view is enough because the tables pass string literals, which live as long as the program.
    std::string_view message;
};

void expect_failures(const std::vector<FailingCheck>& cases) {
    for (const FailingCheck& c : cases) {
        const std::optional<Failure> failure = failure_of(c.check);
        // Guards the dereferences below. ASSERT leaves only this function, so the remaining rows
        // are skipped while the calling test goes on.
        ASSERT_TRUE(failure) << "the check on line " << c.line << " held";
        EXPECT_EQ(failure->message, c.message) << "line " << c.line;
        // The path is expected relative to the source root; an absolute one would not match.
        EXPECT_EQ(failure->file, "tests/unit/checks_test.cpp");
        EXPECT_EQ(failure->line, c.line);
    }
}

void expect_holds(const std::vector<std::function<void()>>& checks) {
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const std::optional<Failure> failure = failure_of(checks[i]);
        // The streamed part is evaluated only when the expectation fails, so `failure->message` is
        // never read from an empty optional. `i` counts from 0 in the caller's list.
        EXPECT_FALSE(failure) << "check " << i << ": " << failure->message;
    }
}

// Gives a C string whose address differs from that of an equal literal, so comparing addresses and
// comparing content lead to different results. The static vector keeps the text alive after the
// return, but a later call may grow it and move the strings, so use the pointer before calling
// again.
const char* copy_of(const char* text) {
    static std::vector<std::string> texts;
    texts.emplace_back(text);
    return texts.back().c_str();
}

// Several rows sit where the built-in operators would answer otherwise. Converted to unsigned, -1
// becomes 4294967295, which is not less than 1U and does equal 4294967295U. NEAR(10, 12, 2) sits
// exactly on the limit, and 0.1 + 0.2 misses 0.3 by far less than 1e-15. A null C string equals
// another null but not an empty string.
TEST(Comparisons, HoldByValueAndByContent) {
    const char* abc = copy_of("abc");
    expect_holds({
        [] { KESTRO_ASSERT_LT(-1, 1U); },  // by value, not after conversion to unsigned
        [] { KESTRO_ASSERT_NE(-1, 4294967295U); },
        [] { KESTRO_ASSERT_GE(std::size_t{3}, 3); },
        [] { KESTRO_ASSERT_LE('a', 'b'); },
        [] { KESTRO_ASSERT_GT(2.5, 2); },
        [=] { KESTRO_ASSERT_EQ(abc, "abc"); },  // two C strings: content, not address
        [=] { KESTRO_ASSERT_LT(abc, "abd"); },
        [] { KESTRO_ASSERT_EQ(std::string("x"), "x"); },
        [] {
            // The parentheses around `{1, 2}` are needed: the preprocessor does not treat braces
            // as grouping, so a bare comma there would split the macro argument.
            KESTRO_ASSERT_EQ(std::vector<int>({1, 2}), std::vector<int>({1, 2}));
        },
        [] { KESTRO_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-15); },
        [] {
            // Infinity minus infinity is NaN, which is not within any tolerance, so equal
            // infinities hold only if equality is considered as well as the difference.
            KESTRO_ASSERT_NEAR(std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::infinity(), 0.0);
        },
        [] { KESTRO_ASSERT_NEAR(10, 12, 2); },
        [] { KESTRO_ASSERT_STREQ(static_cast<const char*>(nullptr), nullptr); },
        [] { KESTRO_ASSERT_STREQ(std::string("ab"), std::string_view("ab")); },
        [] { KESTRO_ASSERT_STRNE("", static_cast<const char*>(nullptr)); },
    });
}

// The vector rows show both kinds of first difference: an unequal element (index 1, 2 vs 5) and
// one sequence ending early (index 2, 2 elements against 3). The NaN row fails even with a
// tolerance of 1, since comparisons with NaN are false.
TEST(Comparisons, FailuresShowBothValues) {
    // The `KESTRO_ASSERT_NE(abc, "abc")` row fails only because content is compared; the two
    // addresses do differ.
    const char* abc = copy_of("abc");
    // clang-format off
    expect_failures({
        {__LINE__, [] { KESTRO_ASSERT_LT(3, 2); }, "assertion `left < right` failed\n  left: 3\n right: 2"},
        {__LINE__, [] { KESTRO_ASSERT_LE(3, 2); }, "assertion `left <= right` failed\n  left: 3\n right: 2"},
        {__LINE__, [] { KESTRO_ASSERT_GT(2, 2); }, "assertion `left > right` failed\n  left: 2\n right: 2"},
        {__LINE__, [] { KESTRO_ASSERT_GE(1, 2); }, "assertion `left >= right` failed\n  left: 1\n right: 2"},
        {__LINE__, [] { KESTRO_ASSERT_EQ(-1, 4294967295U); }, "assertion `left == right` failed\n  left: -1\n right: 4294967295"},
        {__LINE__, [] { KESTRO_ASSERT_EQ(0.1 + 0.2, 0.3); }, "assertion `left == right` failed\n  left: 0.30000000000000004\n right: 0.3"},
        {__LINE__, [=] { KESTRO_ASSERT_EQ(abc, "abd"); }, "assertion `left == right` failed\n  left: \"abc\"\n right: \"abd\""},
        {__LINE__, [=] { KESTRO_ASSERT_NE(abc, "abc"); }, "assertion `left != right` failed\n  left: \"abc\"\n right: \"abc\""},
        {__LINE__, [] { KESTRO_ASSERT_EQ(std::string("abc "), "abc"); }, "assertion `left == right` failed\n  left: \"abc \"\n right: \"abc\""},
        {__LINE__, [] { KESTRO_ASSERT_EQ(std::vector<int>({1, 2, 3}), std::vector<int>({1, 5, 3})); },
         "assertion `left == right` failed\n  left: [1, 2, 3]\n right: [1, 5, 3]\n first difference at index 1: 2 vs 5"},
        {__LINE__, [] { KESTRO_ASSERT_EQ(std::vector<int>({1, 2}), std::vector<int>({1, 2, 3})); },
         "assertion `left == right` failed\n  left: [1, 2]\n right: [1, 2, 3]\n first difference at index 2: left has 2 elements, right has 3"},
        {__LINE__, [] { KESTRO_ASSERT_STREQ(static_cast<const char*>(nullptr), ""); }, "assertion `left == right` failed\n  left: nullptr\n right: \"\""},
        {__LINE__, [] { KESTRO_ASSERT_STRNE(std::string("a"), "a"); }, "assertion `left != right` failed\n  left: \"a\"\n right: \"a\""},
        {__LINE__, [] { KESTRO_ASSERT_NEAR(1.0, 1.5, 0.25); },
         "assertion `|left - right| <= tolerance` failed\n       left: 1\n      right: 1.5\n difference: 0.5\n  tolerance: 0.25"},
        {__LINE__, [] { KESTRO_ASSERT_NEAR(std::nan(""), std::nan(""), 1.0); },
         "assertion `|left - right| <= tolerance` failed\n       left: nan\n      right: nan\n difference: nan\n  tolerance: 1"},
    });
    // clang-format on
}

TEST(Comparisons, MultiLineTextsShowALineDiff) {
    const std::string left = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\n";
    // Differs from `left` in the fifth line and in an added ninth, whose trailing space is visible
    // in the report only because lines are quoted.
    const std::string right = "one\ntwo\nthree\nfour\nFIVE\nsix\nseven\neight\nnine \n";
    const std::optional<Failure> failure = failure_of([&] { KESTRO_ASSERT_STREQ(left, right); });
    ASSERT_TRUE(failure);
    // Two equal lines are kept before the first change and the two above them are folded into a
    // count. The three equal lines between the changes appear in full. The final `""` is the empty
    // piece after the last newline, which both texts have.
    EXPECT_EQ(failure->message,
              "assertion `left == right` failed\n"
              "  left: \"one\\ntwo\\nthree\\nfour\\nfive\\nsix\\nseven\\neight\\n\"\n"
              " right: \"one\\ntwo\\nthree\\nfour\\nFIVE\\nsix\\nseven\\neight\\nnine \\n\"\n"
              " diff (- left, + right):\n"
              "   ... 2 lines\n"
              "   \"three\"\n"
              "   \"four\"\n"
              " - \"five\"\n"
              " + \"FIVE\"\n"
              "   \"six\"\n"
              "   \"seven\"\n"
              "   \"eight\"\n"
              " + \"nine \"\n"
              "   \"\"");
    // The same diff from KESTRO_ASSERT_EQ on two strings.
    const std::optional<Failure> eq = failure_of([&] { KESTRO_ASSERT_EQ(left, right); });
    ASSERT_TRUE(eq);
    EXPECT_EQ(eq->message, failure->message);
}

// Has no std::exception base and no what(), so a check that asks for a text in what() cannot find
// one and must say so.
struct NotAnException {};

// Checks quote their statement as written, so this function's name is part of the expected
// messages.
void throw_runtime_error() {
    throw std::runtime_error("disk full");
}

// The type matches as a catch clause would, so std::exception accepts a runtime_error, and the
// text need only occur somewhere: "full" in "disk full".
TEST(ExceptionChecks, HoldWhenTheStatementBehaves) {
    expect_holds({
        [] { KESTRO_ASSERT_THROWS(throw_runtime_error(), std::runtime_error); },
        [] { KESTRO_ASSERT_THROWS(throw_runtime_error(), std::exception, "full"); },
        [] { KESTRO_ASSERT_THROWS(throw NotAnException{}, NotAnException); },
        [] { KESTRO_ASSERT_NO_THROW((void)std::string("fine")); },
    });
}

// With the wrong type the report names the type thrown, plus what() if there is one, so `throw 7`
// gives just `int`. With the right type but the wrong text, only what() is shown.
TEST(ExceptionChecks, FailuresSayWhatWasThrown) {
    // clang-format off
    expect_failures({
        {__LINE__, [] { KESTRO_ASSERT_THROWS((void)0, std::logic_error); },
         "assertion failed: `(void)0` throws `std::logic_error`\n nothing was thrown"},
        {__LINE__, [] { KESTRO_ASSERT_THROWS(throw_runtime_error(), std::logic_error); },
         "assertion failed: `throw_runtime_error()` throws `std::logic_error`\n thrown: std::runtime_error\n what(): \"disk full\""},
        {__LINE__, [] { KESTRO_ASSERT_THROWS(throw 7, std::exception); },
         "assertion failed: `throw 7` throws `std::exception`\n thrown: int"},
        {__LINE__, [] { KESTRO_ASSERT_THROWS(throw_runtime_error(), std::runtime_error, "empty"); },
         "assertion failed: `throw_runtime_error()` throws `std::runtime_error` with \"empty\" in what()\n what(): \"disk full\""},
        {__LINE__, [] { KESTRO_ASSERT_THROWS(throw NotAnException{}, NotAnException, "x"); },
         "assertion failed: `throw NotAnException{}` throws `NotAnException` with \"x\" in what()\n the exception thrown has no what()"},
        {__LINE__, [] { KESTRO_ASSERT_NO_THROW(throw_runtime_error()); },
         "assertion failed: `throw_runtime_error()` does not throw\n thrown: std::runtime_error\n what(): \"disk full\""},
    });
    // clang-format on
}

TEST(ExceptionChecks, APanicInTheStatementGoesOnUnwinding) {
    const std::optional<Failure> failure = failure_of([] {
        KESTRO_ASSERT_THROWS(rt::panic_static("inner"), std::exception);
        // Reached only if the check above swallowed the panic. The hook would then record "not
        // reached" over "inner", and the comparison below would fail.
        rt::panic_static("not reached");
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "inner");
    // Had NO_THROW taken the panic for an ordinary exception, its own report would have replaced
    // "inner" as the last message.
    const std::optional<Failure> no_throw =
        failure_of([] { KESTRO_ASSERT_NO_THROW(rt::panic_static("inner")); });
    ASSERT_TRUE(no_throw);
    EXPECT_EQ(no_throw->message, "inner");
}

TEST(NonFatalChecks, ReportAtTheCheckCountAndGoOn) {
    // Must be in place before the first check below, or that report would be missing from the
    // text. The failure count is then emptied, so that only the checks of this test are counted.
    ScopedCapture capture;
    (void)rt::take_failed_checks();
    bool went_on = false;
    // The checks must follow on consecutive lines with nothing in between, as the offsets further
    // down are counted from here.
    const unsigned first_line = __LINE__ + 1;
    KESTRO_EXPECT_EQ(1 + 1, 3);
    // The one check that holds, at offset 1. It must add neither to the count nor to the output.
    KESTRO_EXPECT_EQ(2, 2);
    KESTRO_EXPECT_NEAR(1.0, 2.0, 0.5);
    KESTRO_EXPECT_STREQ("a", "b");
    KESTRO_EXPECT_THROWS((void)0, std::exception);
    KESTRO_EXPECT_NO_THROW(throw 1);
    KESTRO_EXPECT(1 > 2);
    KESTRO_EXPECT_LT(2, 1);
    went_on = true;
    EXPECT_TRUE(went_on);
    // Eight checks ran and one held, which leaves 7. Taking the count also resets it, hence 0 on
    // the second call. Without this the failures provoked on purpose would stay counted.
    EXPECT_EQ(rt::take_failed_checks(), 7U);
    EXPECT_EQ(rt::take_failed_checks(), 0U);

    // Everything in a report before the line number. Name and id are asked of the current thread,
    // as they depend on how the test is run.
    const std::string head = "\nthread '" + std::string(rt::current_thread_name()) + "' (" +
                             std::to_string(rt::current_thread_id()) +
                             ") check failed at tests/unit/checks_test.cpp:";
    const std::string text = capture.text();
    // Each report names its own line.
    for (unsigned offset : {0U, 2U, 3U, 4U, 5U, 6U, 7U}) {
        EXPECT_NE(text.find(head + std::to_string(first_line + offset) + ":"), std::string::npos)
            << "no report for line " << first_line + offset << " in:\n"
            << text;
    }
    EXPECT_EQ(text.find(head + std::to_string(first_line + 1) + ":"), std::string::npos);
    // The leading `:` and newline tie the message to the end of the position line, so it must
    // start right below it.
    EXPECT_NE(text.find(":\nassertion `left == right` failed\n  left: 2\n right: 3\n"),
              std::string::npos);
    EXPECT_NE(text.find(":\nassertion failed: 1 > 2\n"), std::string::npos);
}

// One is the singular case; the wording changes from two on.
TEST(NonFatalChecks, CountedTexts) {
    EXPECT_EQ(rt::failed_checks_text(1), "1 non-fatal check failed");
    EXPECT_EQ(rt::failed_checks_text(2), "2 non-fatal checks failed");
}

}  // namespace
