/*
 * Checks the values that unsigned checked division and powers give, the panics they raise, and the
 * exact messages of the assertion macros. Failing operations run inside `failure_of`, which puts
 * in a recording hook, lets `catch_unwind` stop the panic, and hands back the message and location
 * as a `Failure`. The location tests compare that with a `source_location` taken in the test
 * itself, so moving a line inside such a lambda can break them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <source_location>
#include <string>

#include "kestro/checked.hpp"
#include "kestro/checks.hpp"
#include "tests/support/scoped_capture.hpp"

namespace {

namespace rt = kestro::runtime;
using kestro::testing::ScopedCapture;

struct GridCase {
    std::uint64_t image_size;
    std::uint64_t patch_size;
    std::uint64_t per_side;
    std::uint64_t total;
};

TEST(PatchGrid, DividesAndSquares) {
    // 27 * 14 = 378, so 384 leaves 6 and 385 leaves 7; both give 27 per side and 27 * 27 = 729 in
    // total.
    const GridCase cases[] = {GridCase{384, 14, 27, 729},
                              GridCase{385, 14, 27, 729},  // remainder dropped
                              GridCase{13, 14, 0, 0},      // smaller than a patch
                              GridCase{14, 14, 1, 1},
                              // The largest side whose square fits 64 bits.
                              GridCase{4294967295, 1, 4294967295, 18446744065119617025ULL}};
    for (const GridCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.image_size) + " / " + std::to_string(c.patch_size));
        EXPECT_EQ(rt::div(c.image_size, c.patch_size).value, c.per_side);
        EXPECT_EQ(rt::div(c.image_size, c.patch_size).pow(2).value, c.total);
    }
}

TEST(CheckedPow, FollowsExponentiationBySquaring) {
    EXPECT_EQ(rt::checked_pow<std::uint64_t>(7, 0), 1U);
    EXPECT_EQ(rt::checked_pow<std::uint64_t>(3, 5), 243U);
    // 63 is 111111 in binary, so the factors are 2^1, 2^2, 2^4, up to 2^32. One more squaring
    // after the last factor would reach 2^64 and overflow although the result fits.
    EXPECT_EQ(rt::checked_pow<std::uint64_t>(2, 63), 1ULL << 63);
    EXPECT_EQ(rt::checked_pow<std::uint64_t>(0, 3), 0U);
}

// A failed check reports at its location: the message, file and line of the panic.
struct Failure {
    std::string message;
    std::string file;
    unsigned line;
};

// `f` has to panic: if it returns normally, the expectation below fails and the message and file
// stay empty.
template <class F>
Failure failure_of(F&& f) {
    Failure failure;
    (void)rt::take_hook();
    // The hook refers to the local `failure`, so it is taken out again before this function
    // returns. The texts are copied into strings that outlive the panic's payload.
    rt::set_hook([&](const rt::PanicInfo& info) {
        failure = {std::string(info.payload.message()), info.location.file_name(),
                   static_cast<unsigned>(info.location.line())};
    });
    const auto result = rt::catch_unwind(std::forward<F>(f));
    (void)rt::take_hook();
    EXPECT_FALSE(result) << "no panic";
    return failure;
}

TEST(CheckedArithmetic, DivisionByZeroIsLocatedAtTheCaller) {
    const std::uint64_t zero = 0;
    const auto where = std::source_location::current();
    // The location is handed in, so the panic must name the line of `where` and not the line of
    // this call.
    const Failure failure = failure_of([&] { (void)rt::div(std::uint64_t{384}, zero, where); });
    EXPECT_EQ(failure.message, "attempt to divide by zero");
    EXPECT_EQ(failure.line, where.line());

    unsigned line = 0;
    const Failure defaulted = failure_of([&] {
        // The `+ 1` stands for the next line, where the division is; the two must stay adjacent.
        line = std::source_location::current().line() + 1;
        (void)rt::div(std::uint64_t{1}, 0U);
    });
    EXPECT_EQ(defaulted.file, "tests/unit/runtime_checked_test.cpp");
    EXPECT_EQ(defaulted.line, line);
}

TEST(CheckedArithmetic, OverflowOfTheSquareIsLocatedInThePowerRoutine) {
    // 4294967296 is 2^32, so its square is 2^64, one more than 64 bits hold. `pow` is given no
    // location here, and the panic names the header.
    const Failure failure = failure_of([] { (void)rt::div(std::uint64_t{4294967296}, 1U).pow(2); });
    EXPECT_EQ(failure.message, "attempt to multiply with overflow");
    EXPECT_EQ(failure.file, "include/kestro/checked.hpp");
}

TEST(Require, ReportsBothSidesAtTheCheck) {
    unsigned line = 0;
    const Failure failure = failure_of([&] {
        line = std::source_location::current().line() + 1;
        // 392 / 14 is exactly 28, so the comparison with 27 fails and both operands appear in the
        // message.
        REQUIRE(rt::div(std::uint64_t{392}, 14U) == 27U);
    });
    EXPECT_EQ(failure.message, "assertion `left == right` failed\n  left: 28\n right: 27");
    EXPECT_EQ(failure.file, "tests/unit/runtime_checked_test.cpp");
    EXPECT_EQ(failure.line, line);
}

TEST(Require, PassesWhenTheComparisonHolds) {
    const auto result = rt::catch_unwind([] {
        REQUIRE(rt::div(std::uint64_t{384}, 14U).pow(2) == 729U);
        REQUIRE(rt::div(std::uint64_t{384}, 14U) != 28U);
    });
    EXPECT_TRUE(result);
}

TEST(AssertMacros, MessagesOfEachKind) {
    const std::string text = "abc";
    EXPECT_EQ(failure_of([&] { KESTRO_ASSERT_EQ(text, std::string("abd")); }).message,
              "assertion `left == right` failed\n  left: \"abc\"\n right: \"abd\"");
    EXPECT_EQ(failure_of([] { KESTRO_ASSERT_NE(1 + 1, 2); }).message,
              "assertion `left != right` failed\n  left: 2\n right: 2");
    EXPECT_EQ(failure_of([] { KESTRO_ASSERT_EQ(true, false); }).message,
              "assertion `left == right` failed\n  left: true\n right: false");
    // The right side is a comparison, so its value `false` is printed and not its operands; -3
    // differs from false, which counts as 0.
    EXPECT_EQ(failure_of([] { KESTRO_ASSERT_EQ(-3L, 4UL > 5); }).message,
              "assertion `left == right` failed\n  left: -3\n right: false");
    // The shortest digits that read back the same.
    EXPECT_EQ(failure_of([] { KESTRO_ASSERT_EQ(1.5, 2.0); }).message,
              "assertion `left == right` failed\n  left: 1.5\n right: 2");
    // A plain condition has no two sides to show, so the message quotes its source text.
    EXPECT_EQ(failure_of([] { KESTRO_ASSERT(1 > 2); }).message, "assertion failed: 1 > 2");
}

}  // namespace
