// What a failed check says beyond its values: the message after its operands (first line), the
// scopes active on its thread (below the values), and the floating-point checks' distances.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <latch>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestro/checks.hpp"
#include "runtime/checks/failed_checks.hpp"
#include "runtime/threads/thread.hpp"
#include "tests/support/panic_message.hpp"
#include "tests/support/scoped_capture.hpp"

namespace context {
// Failure messages are expected to print its values as Phase::check, without the enclosing
// namespace.
enum class Phase { parse, check };
}  // namespace context

namespace {

namespace rt = kestro::runtime;
using kestro::runtime::div;
using kestro::testing::ScopedCapture;

// The message of the panic `check` raises, or nothing when it holds.
const auto failure_of = kestro::testing::panic_message_of;

// The checks quote this call as written, and the exception's type and what() text appear in the
// expected messages.
void throw_runtime_error() {
    throw std::runtime_error("disk full");
}

// One row of a message table: a label for the test's own output, a check meant to fail, and the
// complete panic text it must give.
struct Case {
    const char* what;
    std::function<void()> check;
    std::string message;
};

void expect_messages(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Comparing optionals keeps a check that wrongly holds (no value) apart from one that
        // panics with an empty message. EXPECT_EQ lets the remaining rows run.
        EXPECT_EQ(failure_of(c.check), std::optional<std::string>(c.message)) << c.what;
    }
}

// The user's text follows the headline after a colon, and the lines with values come below it.
// REQUIRE splits its comparison into left and right, as ASSERT_EQ does, while ASSERT quotes the
// whole expression, `row > 4`.
TEST(CheckMessages, EndTheFirstLineOfEveryKindOfCheck) {
    // With row 3 the text "row {}" becomes "row 3" in the messages below. Worked figures: NEAR has
    // |1 - 1.5| = 0.5, above 0.25; NEAR_REL has 10 / 110 = 0.0909..., above 0.01; from 1.0 to 2.0
    // there are 2^52 = 4503599627370496 steps between doubles; div(7u, 2u) gives 3, not 4.
    const int row = 3;
    // clang-format off
    expect_messages({
        {"EQ", [&] { KESTRO_ASSERT_EQ(row * 2, 7, "row {}", row); },
         "assertion `left == right` failed: row 3\n  left: 6\n right: 7"},
        {"GE", [&] { KESTRO_ASSERT_GE(row, 4, "plain text"); },
         "assertion `left >= right` failed: plain text\n  left: 3\n right: 4"},
        {"NEAR", [&] { KESTRO_ASSERT_NEAR(1.0, 1.5, 0.25, "row {}", row); },
         "assertion `|left - right| <= tolerance` failed: row 3\n       left: 1\n      right: 1.5\n difference: 0.5\n  tolerance: 0.25"},
        {"STREQ", [&] { KESTRO_ASSERT_STREQ("a", "b", "row {}", row); },
         "assertion `left == right` failed: row 3\n  left: \"a\"\n right: \"b\""},
        {"THROWS with a text", [&] { KESTRO_ASSERT_THROWS(throw_runtime_error(), std::runtime_error, "empty", "row {}", row); },
         "assertion failed: `throw_runtime_error()` throws `std::runtime_error` with \"empty\" in what(): row 3\n what(): \"disk full\""},
        {"THROWS nothing thrown", [&] { KESTRO_ASSERT_THROWS((void)0, std::logic_error, "", "row {}", row); },
         "assertion failed: `(void)0` throws `std::logic_error` with \"\" in what(): row 3\n nothing was thrown"},
        {"NO_THROW", [&] { KESTRO_ASSERT_NO_THROW(throw_runtime_error(), "row {}", row); },
         "assertion failed: `throw_runtime_error()` does not throw: row 3\n thrown: std::runtime_error\n what(): \"disk full\""},
        {"ASSERT", [&] { KESTRO_ASSERT(row > 4, "row {}", row); },
         "assertion failed: row > 4: row 3"},
        {"DOUBLE_EQ", [&] { KESTRO_ASSERT_DOUBLE_EQ(1.0, 2.0, "row {}", row); },
         "assertion `left == right within 4 ULPs` failed: row 3\n     left: 1\n    right: 2\n distance: 4503599627370496 ULPs"},
        {"NEAR_REL", [&] { KESTRO_ASSERT_NEAR_REL(100.0, 110.0, 0.01, "row {}", row); },
         "assertion `|left - right| <= tolerance * max(|left|, |right|)` failed: row 3\n       left: 100\n      right: 110\n difference: 10\n      ratio: 0.09090909090909091\n  tolerance: 0.01"},
        {"REQUIRE", [&] { REQUIRE(div(7u, 2u) == 4u, "row {}", row); },
         "assertion `left == right` failed: row 3\n  left: 3\n right: 4"},
    });
    // clang-format on
}

// Arguments print by the rules of failure values; braces doubled are braces.
TEST(CheckMessages, PlaceholdersTakeTheArgumentsInOrder) {
    struct Flags {
        // A one-bit field holding 1 must print as the plain number 1.
        unsigned ready : 1;
    };
    const Flags flags{1};
    // The qualifier is part of the argument's type, so formatting has to accept volatile int as
    // well as int.
    volatile int counter = 9;
    // In the last row "{{{}}} {{}}" reads as an escaped brace, the placeholder, an escaped closing
    // brace, then two escaped braces: with 1 it gives "{1} {}".
    expect_messages({
        {"texts quoted, enumerations named",
         [&] {
             // A std::string and a string literal both print in double quotes, as they would among
             // the values of a failed comparison.
             KESTRO_ASSERT(false, "{} in {} at {}", std::string("key"), "file",
                           context::Phase::check);
         },
         "assertion failed: false: \"key\" in \"file\" at Phase::check"},
        {"containers, chars, bit-fields, volatile values",
         [&] {
             // A vector prints as [1, 2] and a char in single quotes.
             KESTRO_ASSERT(false, "{} {} {} {}", std::vector<int>{1, 2}, 'x', flags.ready, counter);
         },
         "assertion failed: false: [1, 2] 'x' 1 9"},
        {"braces", [&] { KESTRO_ASSERT(false, "{{{}}} {{}}", 1); },
         "assertion failed: false: {1} {}"},
    });
}

TEST(CheckMessages, ArgumentsAreEvaluatedOnlyWhenTheCheckFails) {
    int evaluated = 0;
    // Each evaluation raises the counter, so the test sees both whether and how often the argument
    // was evaluated.
    const auto argument = [&] { return ++evaluated; };
    KESTRO_ASSERT_EQ(1, 1, "{}", argument());
    KESTRO_EXPECT(true, "{}", argument());
    // One fatal and one non-fatal check have held by now, and neither may have touched its
    // arguments.
    EXPECT_EQ(evaluated, 0);
    (void)failure_of([&] { KESTRO_ASSERT_EQ(1, 2, "{}", argument()); });
    // Exactly one: a macro that evaluated its message arguments twice would give 2.
    EXPECT_EQ(evaluated, 1);
}

TEST(CheckScopes, NestAndEndWithTheirBlock) {
    const std::string path = "config.ini";
    // Both scopes are open at the failure. Their lines follow the values, outermost first, while
    // the check's own text stays on the first line.
    const std::optional<std::string> nested = failure_of([&] {
        KESTRO_SCOPE("reading {}", path);
        {
            KESTRO_SCOPE("line {}", 12);
            KESTRO_ASSERT_EQ(1, 2, "key {}", "name");
        }
    });
    EXPECT_EQ(nested, std::optional<std::string>(
                          "assertion `left == right` failed: key \"name\"\n  left: 1\n right: 2\n"
                          " scope: reading \"config.ini\"\n scope: line 12"));
    // The inner block closes before the check runs, so only the outer scope may be listed.
    const std::optional<std::string> after = failure_of([&] {
        KESTRO_SCOPE("reading {}", path);
        { KESTRO_SCOPE("line {}", 12); }
        KESTRO_ASSERT(false);
    });
    EXPECT_EQ(after, std::optional<std::string>(
                         "assertion failed: false\n scope: reading \"config.ini\""));
    // Gone with the block, also when a panic ended it.
    EXPECT_EQ(failure_of([] { KESTRO_ASSERT(false); }),
              std::optional<std::string>("assertion failed: false"));
}

TEST(CheckScopes, NonFatalFailuresPrintThemToo) {
    // Non-fatal reports are written as output, not raised as panics, so the capture has to be in
    // place before the loop. The call after it discards failures counted earlier, which leaves the
    // 2 below to this loop alone.
    ScopedCapture capture;
    (void)rt::take_failed_checks();
    for (int i = 0; i < 2; ++i) {
        KESTRO_SCOPE("iteration {}", i);
        KESTRO_EXPECT_EQ(i, 5);
    }
    EXPECT_EQ(rt::take_failed_checks(), 2U);
    const std::string text = capture.text();
    // The search starts at the colon that ends the report's heading, so the heading itself is not
    // compared.
    EXPECT_NE(text.find(":\nassertion `left == right` failed\n  left: 0\n right: 5\n"
                        " scope: iteration 0\n"),
              std::string::npos)
        << text;
    // The second scope line directly follows the values, which shows that the line of iteration 0
    // ended with its pass of the loop.
    EXPECT_NE(text.find(" right: 5\n scope: iteration 1\n"), std::string::npos) << text;
}

// A thread started with spawn inherits the lines active where it was started (copies: the
// scope may end first); a thread started without the runtime does not; each thread's own scopes
// are its own.
TEST(CheckScopes, SpawnedThreadsInheritThem) {
    std::optional<std::string> spawned;
    std::optional<std::string> inner;
    std::optional<std::string> plain;
    // The handle is declared outside the block because the thread is started inside the scope but
    // joined after it has ended.
    std::optional<rt::JoinHandle> handle;
    // One thread at a time: failure_of sets the process-wide panic hook.
    std::latch scope_ended(1);
    {
        KESTRO_SCOPE("request {}", 7);
        handle.emplace(*rt::spawn("worker", 0, [&] {
            // Holds the worker back until the scope in the parent has ended, so that "request 7"
            // can only come from a copy taken at the spawn.
            scope_ended.wait();
            spawned = failure_of([] {
                KESTRO_SCOPE("step {}", 2);
                KESTRO_ASSERT(false);
            });
            // Started after the panic has ended the "step 2" scope, so this thread should inherit
            // "request 7" alone. That also shows that inherited lines pass on through a second
            // spawn.
            auto nested =
                rt::spawn("nested", 0, [&] { inner = failure_of([] { KESTRO_ASSERT(false); }); });
            (void)nested->join();
        }));
    }
    // Has to come after the block, or the scope might still be active, and before the join, or the
    // join would wait for a worker that waits for the latch.
    scope_ended.count_down();
    (void)handle->join();
    {
        // The scope is still open while this thread fails its check, so the missing line comes
        // from the plain std::thread and not from a scope that had ended.
        KESTRO_SCOPE("request {}", 8);
        std::thread([&] { plain = failure_of([] { KESTRO_ASSERT(false); }); }).join();
    }
    EXPECT_EQ(spawned, std::optional<std::string>(
                           "assertion failed: false\n scope: request 7\n scope: step 2"));
    EXPECT_EQ(inner, std::optional<std::string>("assertion failed: false\n scope: request 7"));
    EXPECT_EQ(plain, std::optional<std::string>("assertion failed: false"));
}

TEST(FloatChecks, EqualWithinFourUnitsInTheLastPlace) {
    const double one = 1.0;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float onef = 1.0F;
    // Moves n representable values towards 2, so from 1.0 the result is exactly n ULPs away:
    // up(one, 4) is 1 + 4 * 2^-52.
    const auto up = [](double x, int n) {
        for (int i = 0; i < n; ++i) {
            x = std::nextafter(x, 2.0);
        }
        return x;
    };
    const auto upf = [](float x, int n) {
        for (int i = 0; i < n; ++i) {
            x = std::nextafter(x, 2.0F);
        }
        return x;
    };
    struct Holds {
        const char* what;
        std::function<void()> check;
        // True when the check must pass, that is, when failure_of returns no message.
        bool holds;
    };
    // The limit is inclusive: 4 ULPs hold and 5 do not. 0.1 * 3 lies one step above 0.3. The
    // smallest positive and negative numbers differ in sign but sit next to zero, so they count as
    // close, while a NaN is not even equal to itself.
    const std::vector<Holds> cases = {
        {"4 ULPs", [&] { KESTRO_ASSERT_DOUBLE_EQ(one, up(one, 4)); }, true},
        {"5 ULPs", [&] { KESTRO_ASSERT_DOUBLE_EQ(one, up(one, 5)); }, false},
        {"0.1 * 3 and 0.3", [] { KESTRO_ASSERT_DOUBLE_EQ(0.1 * 3, 0.3); }, true},
        {"zeros of both signs", [] { KESTRO_ASSERT_DOUBLE_EQ(0.0, -0.0); }, true},
        {"across zero",
         [] { KESTRO_ASSERT_DOUBLE_EQ(std::nextafter(0.0, 1.0), std::nextafter(0.0, -1.0)); },
         true},
        {"infinities", [&] { KESTRO_ASSERT_DOUBLE_EQ(inf, inf); }, true},
        {"opposite infinities", [&] { KESTRO_ASSERT_DOUBLE_EQ(inf, -inf); }, false},
        {"NaN", [&] { KESTRO_ASSERT_DOUBLE_EQ(nan, nan); }, false},
        {"float 4 ULPs", [&] { KESTRO_ASSERT_FLOAT_EQ(onef, upf(onef, 4)); }, true},
        {"float 5 ULPs", [&] { KESTRO_ASSERT_FLOAT_EQ(onef, upf(onef, 5)); }, false},
        {"float NaN", [] { KESTRO_ASSERT_FLOAT_EQ(std::nanf(""), 1.0F); }, false},
    };
    for (const Holds& c : cases) {
        EXPECT_EQ(!failure_of(c.check).has_value(), c.holds) << c.what;
    }
    // For the float row, 1 to 2 spans 2^23 = 8388608 steps; starting one step above 1 leaves
    // 8388607. A NaN has no distance, so the line gives a reason in place of a number.
    expect_messages({
        {"distance", [&] { KESTRO_ASSERT_DOUBLE_EQ(one, up(one, 5)); },
         "assertion `left == right within 4 ULPs` failed\n     left: 1\n    right: "
         "1.000000000000001\n distance: 5 ULPs"},
        {"float distance", [&] { KESTRO_ASSERT_FLOAT_EQ(upf(onef, 1), onef + 1.0F); },
         "assertion `left == right within 4 ULPs` failed\n     left: 1.0000001\n    right: 2\n "
         "distance: 8388607 ULPs"},
        {"NaN", [&] { KESTRO_ASSERT_DOUBLE_EQ(nan, 1.0); },
         "assertion `left == right within 4 ULPs` failed\n     left: nan\n    right: 1\n distance: "
         "none: a NaN equals nothing"},
    });
}

TEST(FloatChecks, NearRelativeToTheLargerMagnitude) {
    // Infinities cannot go through the formula alone: inf - inf is NaN, and against 1e308 both the
    // difference and the allowance are infinite, yet that case must fail.
    const double inf = std::numeric_limits<double>::infinity();
    struct Holds {
        const char* what;
        std::function<void()> check;
        bool holds;
    };
    // 1000 and 1001 differ by 1, within 1e-3 * 1001 = 1.001; 1002 differs by 2, beyond 1.002. Zero
    // against 1e-300 fails because the allowance, 0.5 * 1e-300, shrinks with the larger value.
    // 0.1F is about 1.5e-8 away from 0.1 in relative terms, well under 1e-6.
    const std::vector<Holds> cases = {
        {"within", [] { KESTRO_ASSERT_NEAR_REL(1000.0, 1001.0, 1e-3); }, true},
        {"beyond", [] { KESTRO_ASSERT_NEAR_REL(1000.0, 1002.0, 1e-3); }, false},
        {"negative values", [] { KESTRO_ASSERT_NEAR_REL(-1000.0, -1001.0, 1e-3); }, true},
        {"two zeros", [] { KESTRO_ASSERT_NEAR_REL(0.0, -0.0, 0.0); }, true},
        {"zero and a tiny number", [] { KESTRO_ASSERT_NEAR_REL(0.0, 1e-300, 0.5); }, false},
        {"equal infinities", [&] { KESTRO_ASSERT_NEAR_REL(inf, inf, 0.0); }, true},
        {"an infinity and a number", [&] { KESTRO_ASSERT_NEAR_REL(inf, 1e308, 0.5); }, false},
        {"NaN", [] { KESTRO_ASSERT_NEAR_REL(std::nan(""), 1.0, 1.0); }, false},
        {"float and double", [] { KESTRO_ASSERT_NEAR_REL(0.1F, 0.1, 1e-6); }, true},
        {"EXPECT form",
         [] {
             // Keeps the report of the deliberate failure below out of the test's own output.
             ScopedCapture capture;
             (void)rt::take_failed_checks();
             KESTRO_EXPECT_NEAR_REL(1.0, 2.0, 0.1);
             // The non-fatal failure does not panic, so its count is checked with a fatal check: a
             // count other than 1 panics, and failure_of then reports that the row did not hold.
             KESTRO_ASSERT_EQ(rt::take_failed_checks(), 1U);
         },
         true},
    };
    for (const Holds& c : cases) {
        EXPECT_EQ(!failure_of(c.check).has_value(), c.holds) << c.what;
    }
}

}  // namespace
