// Checks. Each KESTRO_ASSERT_* check panics when it fails, located at the check; its
// KESTRO_EXPECT_* form reports the failure at the check into the test's output, counts it
// toward the test (also on threads the test started with runtime::spawn), and lets the test go
// on: a test with failed non-fatal checks fails when it ends ("2 non-fatal checks failed"),
// also when it was expected to panic.
//
//   KESTRO_ASSERT_EQ(a, b) NE LT LE GT GE
//       "assertion `left {op} right` failed\n  left: {a}\n right: {b}", the values printed by
//       print_value.hpp's rules. Two C strings compare by content, two integers by value
//       whatever their signedness, anything else by its operator. A failed == of two texts of
//       several lines adds a line diff; of two sequences, the first index where they differ.
//   KESTRO_ASSERT_NEAR(a, b, tolerance)
//       |a - b| <= tolerance in the common type of a and b; a NaN is never near anything.
//   KESTRO_ASSERT_STREQ(a, b), KESTRO_ASSERT_STRNE(a, b)
//       texts (C strings, null or not, std::string, std::string_view) by content.
//   KESTRO_ASSERT_THROWS(statement, Type), KESTRO_ASSERT_THROWS(statement, Type, "text")
//       the statement throws a Type (with the text in its what()).
//   KESTRO_ASSERT_NO_THROW(statement)
//       the statement throws nothing.
//   KESTRO_ASSERT(condition)                         "assertion failed: {condition text}"
//   REQUIRE(comparison)                               a comparison of a Checked value
//                                                     (checked.hpp), e.g.
//                                                     REQUIRE(div(a, b).pow(2) == 729u)
//
// A panic raised inside a checked statement is never taken for an exception it throws: it goes
// on unwinding.
//
// REQUIRE is an object-like macro: its operand is ordinary source text rather than a macro
// argument, so calls inside it (div, pow) report their own source positions instead of the
// check's. Define KESTRO_NO_SHORT_MACROS to leave the short name out.
#pragma once

#include <concepts>
#include <source_location>

#include "kestro/check_operands.hpp"
#include "kestro/checked.hpp"
#include "kestro/panic.hpp"

namespace kestro::runtime {

class Require {
  public:
    explicit Require(std::source_location location) : location_(location) {}
    template <std::unsigned_integral T>
    void operator()(const Comparison<T>& comparison) const {
        if (!comparison.holds()) {
            detail::Operands<const T&, const T&>::fatal(comparison.op, comparison.left,
                                                        comparison.right, location_);
        }
    }

  private:
    std::source_location location_;
};

}  // namespace kestro::runtime

// `how` is fatal or nonfatal, `test` one of Operands' comparisons.
#define KESTRO_CMP_(how, test, op, left, right)                                                   \
    do {                                                                                          \
        const auto& kestro_left_ = (left);                                                        \
        const auto& kestro_right_ = (right);                                                      \
        using kestro_operands_ =                                                                  \
            ::kestro::runtime::detail::Operands<decltype(kestro_left_), decltype(kestro_right_)>; \
        if (!kestro_operands_::test(kestro_left_, kestro_right_)) [[unlikely]] {                  \
            kestro_operands_::how(op, kestro_left_, kestro_right_,                                \
                                  std::source_location::current());                               \
        }                                                                                         \
    } while (false)

#define KESTRO_ASSERT_EQ(left, right) KESTRO_CMP_(fatal, eq, "==", left, right)
#define KESTRO_ASSERT_NE(left, right) KESTRO_CMP_(fatal, ne, "!=", left, right)
#define KESTRO_ASSERT_LT(left, right) KESTRO_CMP_(fatal, lt, "<", left, right)
#define KESTRO_ASSERT_LE(left, right) KESTRO_CMP_(fatal, le, "<=", left, right)
#define KESTRO_ASSERT_GT(left, right) KESTRO_CMP_(fatal, gt, ">", left, right)
#define KESTRO_ASSERT_GE(left, right) KESTRO_CMP_(fatal, ge, ">=", left, right)
#define KESTRO_EXPECT_EQ(left, right) KESTRO_CMP_(nonfatal, eq, "==", left, right)
#define KESTRO_EXPECT_NE(left, right) KESTRO_CMP_(nonfatal, ne, "!=", left, right)
#define KESTRO_EXPECT_LT(left, right) KESTRO_CMP_(nonfatal, lt, "<", left, right)
#define KESTRO_EXPECT_LE(left, right) KESTRO_CMP_(nonfatal, le, "<=", left, right)
#define KESTRO_EXPECT_GT(left, right) KESTRO_CMP_(nonfatal, gt, ">", left, right)
#define KESTRO_EXPECT_GE(left, right) KESTRO_CMP_(nonfatal, ge, ">=", left, right)

#define KESTRO_NEAR_(how, left, right, tolerance)                                                  \
    do {                                                                                           \
        const auto& kestro_left_ = (left);                                                         \
        const auto& kestro_right_ = (right);                                                       \
        using kestro_operands_ = ::kestro::runtime::detail::NearOperands<decltype(kestro_left_),   \
                                                                         decltype(kestro_right_)>; \
        const kestro_operands_::T kestro_tolerance_ = (tolerance);                                 \
        if (!kestro_operands_::holds(kestro_left_, kestro_right_, kestro_tolerance_))              \
            [[unlikely]] {                                                                         \
            kestro_operands_::how(kestro_left_, kestro_right_, kestro_tolerance_,                  \
                                  std::source_location::current());                                \
        }                                                                                          \
    } while (false)

#define KESTRO_ASSERT_NEAR(left, right, tolerance) KESTRO_NEAR_(fatal, left, right, tolerance)
#define KESTRO_EXPECT_NEAR(left, right, tolerance) KESTRO_NEAR_(nonfatal, left, right, tolerance)

// `check` is check_texts or check_texts_nonfatal: one call, the comparison out of line.
#define KESTRO_TEXT_(check, equal, op, left, right)                              \
    do {                                                                         \
        const auto& kestro_left_ = (left); /* a temporary lives on */            \
        const auto& kestro_right_ = (right);                                     \
        ::kestro::runtime::detail::check(equal, op, kestro_left_, kestro_right_, \
                                         std::source_location::current());       \
    } while (false)

#define KESTRO_ASSERT_STREQ(left, right) KESTRO_TEXT_(check_texts, true, "==", left, right)
#define KESTRO_ASSERT_STRNE(left, right) KESTRO_TEXT_(check_texts, false, "!=", left, right)
#define KESTRO_EXPECT_STREQ(left, right) KESTRO_TEXT_(check_texts_nonfatal, true, "==", left, right)
#define KESTRO_EXPECT_STRNE(left, right) \
    KESTRO_TEXT_(check_texts_nonfatal, false, "!=", left, right)

// `failed` is throws_failed or throws_failed_nonfatal; the optional argument is the text expected
// in what().
#define KESTRO_THROWS_(failed, statement, type, ...)                                         \
    do {                                                                                     \
        int kestro_state_ = ::kestro::runtime::detail::nothing_thrown;                       \
        try {                                                                                \
            statement;                                                                       \
        } catch (const type& kestro_error_) {                                                \
            kestro_state_ = ::kestro::runtime::detail::caught_expected(                      \
                &kestro_error_ __VA_OPT__(, ) __VA_ARGS__);                                  \
        } catch (...) {                                                                      \
            kestro_state_ = ::kestro::runtime::detail::caught_other();                       \
        }                                                                                    \
        if (kestro_state_ != ::kestro::runtime::detail::thrown_as_expected) [[unlikely]] {   \
            ::kestro::runtime::detail::failed(kestro_state_, #statement, #type,              \
                                              std::source_location::current() __VA_OPT__(, ) \
                                                  __VA_ARGS__);                              \
        }                                                                                    \
    } while (false)

// `failed` is no_throw_failed or no_throw_failed_nonfatal.
#define KESTRO_NO_THROW_(failed, statement)                                                 \
    do {                                                                                    \
        int kestro_state_ = ::kestro::runtime::detail::nothing_thrown;                      \
        try {                                                                               \
            statement;                                                                      \
        } catch (...) {                                                                     \
            kestro_state_ = ::kestro::runtime::detail::caught_other();                      \
        }                                                                                   \
        if (kestro_state_ != ::kestro::runtime::detail::nothing_thrown) [[unlikely]] {      \
            ::kestro::runtime::detail::failed(#statement, std::source_location::current()); \
        }                                                                                   \
    } while (false)

#define KESTRO_ASSERT_THROWS(statement, type, ...) \
    KESTRO_THROWS_(throws_failed, statement, type __VA_OPT__(, ) __VA_ARGS__)
#define KESTRO_EXPECT_THROWS(statement, type, ...) \
    KESTRO_THROWS_(throws_failed_nonfatal, statement, type __VA_OPT__(, ) __VA_ARGS__)
#define KESTRO_ASSERT_NO_THROW(statement) KESTRO_NO_THROW_(no_throw_failed, statement)
#define KESTRO_EXPECT_NO_THROW(statement) KESTRO_NO_THROW_(no_throw_failed_nonfatal, statement)

#define KESTRO_ASSERT(condition)                                              \
    do {                                                                      \
        if (!(condition)) {                                                   \
            ::kestro::runtime::panic_static("assertion failed: " #condition,  \
                                            std::source_location::current()); \
        }                                                                     \
    } while (false)

#define KESTRO_EXPECT(condition)                                                   \
    do {                                                                           \
        if (!(condition)) {                                                        \
            ::kestro::runtime::detail::check_failed_nonfatal_static(               \
                "assertion failed: " #condition, std::source_location::current()); \
        }                                                                          \
    } while (false)

#ifndef KESTRO_NO_SHORT_MACROS
// Braces: with parentheses, a statement `REQUIRE(x);` could be read as a declaration.
// clang-format off
#define REQUIRE ::kestro::runtime::Require{std::source_location::current()}
// clang-format on
#endif
