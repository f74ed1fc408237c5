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
#include <string>
#include <string_view>
#include <type_traits>

#include "kestro/check_operands.hpp"
#include "kestro/checked.hpp"
#include "kestro/float_operands.hpp"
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
    // With a message: REQUIRE(div(a, b) == 3u, "row {}", i).
    template <std::unsigned_integral T, class... Args>
    void operator()(const Comparison<T>& comparison,
                    detail::MessageFormat<std::type_identity_t<Args>...> format,
                    const Args&... arguments) const {
        if (!comparison.holds()) {
            const auto text = [&] { return detail::message_text(format, arguments...); };
            detail::Operands<const T&, const T&>::fatal(
                comparison.op, comparison.left, comparison.right, location_, detail::Message(text));
        }
    }

  private:
    std::source_location location_;
};

}  // namespace kestro::runtime

// The operand type of a comparison, named from the operand without evaluating it.
#define KESTRO_OPERAND_(operand) ::kestro::runtime::detail::operand_t<decltype((operand))>

// `check` is one of Operands' checks: {comparison}_{fatal or nonfatal}.
#define KESTRO_CMP_(check, left, right, ...)                                                       \
    do {                                                                                           \
        ::kestro::runtime::detail::Operands<KESTRO_OPERAND_(left), KESTRO_OPERAND_(right)>::check( \
            (left), (right), std::source_location::current() KESTRO_MESSAGE_OPT_(__VA_ARGS__));    \
    } while (false)

#define KESTRO_ASSERT_EQ(left, right, ...) KESTRO_CMP_(eq_fatal, left, right, __VA_ARGS__)
#define KESTRO_ASSERT_NE(left, right, ...) KESTRO_CMP_(ne_fatal, left, right, __VA_ARGS__)
#define KESTRO_ASSERT_LT(left, right, ...) KESTRO_CMP_(lt_fatal, left, right, __VA_ARGS__)
#define KESTRO_ASSERT_LE(left, right, ...) KESTRO_CMP_(le_fatal, left, right, __VA_ARGS__)
#define KESTRO_ASSERT_GT(left, right, ...) KESTRO_CMP_(gt_fatal, left, right, __VA_ARGS__)
#define KESTRO_ASSERT_GE(left, right, ...) KESTRO_CMP_(ge_fatal, left, right, __VA_ARGS__)
#define KESTRO_EXPECT_EQ(left, right, ...) KESTRO_CMP_(eq_nonfatal, left, right, __VA_ARGS__)
#define KESTRO_EXPECT_NE(left, right, ...) KESTRO_CMP_(ne_nonfatal, left, right, __VA_ARGS__)
#define KESTRO_EXPECT_LT(left, right, ...) KESTRO_CMP_(lt_nonfatal, left, right, __VA_ARGS__)
#define KESTRO_EXPECT_LE(left, right, ...) KESTRO_CMP_(le_nonfatal, left, right, __VA_ARGS__)
#define KESTRO_EXPECT_GT(left, right, ...) KESTRO_CMP_(gt_nonfatal, left, right, __VA_ARGS__)
#define KESTRO_EXPECT_GE(left, right, ...) KESTRO_CMP_(ge_nonfatal, left, right, __VA_ARGS__)

// `check` is check_fatal or check_nonfatal of NearOperands.
#define KESTRO_NEAR_(check, left, right, tolerance, ...)                                          \
    do {                                                                                          \
        ::kestro::runtime::detail::NearOperands<                                                  \
            KESTRO_OPERAND_(left), KESTRO_OPERAND_(right)>::check((left), (right), (tolerance),   \
                                                                  std::source_location::current() \
                                                                      KESTRO_MESSAGE_OPT_(        \
                                                                          __VA_ARGS__));          \
    } while (false)

#define KESTRO_ASSERT_NEAR(left, right, tolerance, ...) \
    KESTRO_NEAR_(check_fatal, left, right, tolerance, __VA_ARGS__)
#define KESTRO_EXPECT_NEAR(left, right, tolerance, ...) \
    KESTRO_NEAR_(check_nonfatal, left, right, tolerance, __VA_ARGS__)

#define KESTRO_ULPS_(check, left, right, ...)                                                   \
    do {                                                                                        \
        ::kestro::runtime::detail::check(                                                       \
            (left), (right), std::source_location::current() KESTRO_MESSAGE_OPT_(__VA_ARGS__)); \
    } while (false)

#define KESTRO_ASSERT_DOUBLE_EQ(left, right, ...) \
    KESTRO_ULPS_(double_eq_fatal, left, right, __VA_ARGS__)
#define KESTRO_EXPECT_DOUBLE_EQ(left, right, ...) \
    KESTRO_ULPS_(double_eq_nonfatal, left, right, __VA_ARGS__)
#define KESTRO_ASSERT_FLOAT_EQ(left, right, ...) \
    KESTRO_ULPS_(float_eq_fatal, left, right, __VA_ARGS__)
#define KESTRO_EXPECT_FLOAT_EQ(left, right, ...) \
    KESTRO_ULPS_(float_eq_nonfatal, left, right, __VA_ARGS__)

// `check` is check_fatal or check_nonfatal of RelativeOperands.
#define KESTRO_NEAR_REL_(check, left, right, tolerance, ...)                                      \
    do {                                                                                          \
        ::kestro::runtime::detail::RelativeOperands<                                              \
            KESTRO_OPERAND_(left), KESTRO_OPERAND_(right)>::check((left), (right), (tolerance),   \
                                                                  std::source_location::current() \
                                                                      KESTRO_MESSAGE_OPT_(        \
                                                                          __VA_ARGS__));          \
    } while (false)

#define KESTRO_ASSERT_NEAR_REL(left, right, tolerance, ...) \
    KESTRO_NEAR_REL_(check_fatal, left, right, tolerance, __VA_ARGS__)
#define KESTRO_EXPECT_NEAR_REL(left, right, tolerance, ...) \
    KESTRO_NEAR_REL_(check_nonfatal, left, right, tolerance, __VA_ARGS__)

// `check` is check_texts or check_texts_nonfatal: one call, the comparison out of line.
#define KESTRO_TEXT_(check, equal, op, left, right, ...)                        \
    do {                                                                        \
        ::kestro::runtime::detail::check(equal, op, (left), (right),            \
                                         std::source_location::current()        \
                                             KESTRO_MESSAGE_OPT_(__VA_ARGS__)); \
    } while (false)

#define KESTRO_ASSERT_STREQ(left, right, ...) \
    KESTRO_TEXT_(check_texts, true, "==", left, right, __VA_ARGS__)
#define KESTRO_ASSERT_STRNE(left, right, ...) \
    KESTRO_TEXT_(check_texts, false, "!=", left, right, __VA_ARGS__)
#define KESTRO_EXPECT_STREQ(left, right, ...) \
    KESTRO_TEXT_(check_texts_nonfatal, true, "==", left, right, __VA_ARGS__)
#define KESTRO_EXPECT_STRNE(left, right, ...) \
    KESTRO_TEXT_(check_texts_nonfatal, false, "!=", left, right, __VA_ARGS__)

// `failed` is throws_failed or throws_failed_nonfatal. The first optional argument is the text
// expected in what(), evaluated once: in the handler of the expected type, else in the report;
// the message follows it.
#define KESTRO_THROWS_(failed, statement, type, ...)                                             \
    do {                                                                                         \
        int kestro_state_ = ::kestro::runtime::detail::nothing_thrown;                           \
        try {                                                                                    \
            statement;                                                                           \
        } catch (const type& kestro_error_) {                                                    \
            kestro_state_ = ::kestro::runtime::detail::caught_expected(                          \
                &kestro_error_ __VA_OPT__(, KESTRO_FIRST_(__VA_ARGS__)));                        \
        } catch (...) {                                                                          \
            kestro_state_ = ::kestro::runtime::detail::caught_other();                           \
        }                                                                                        \
        if (kestro_state_ != ::kestro::runtime::detail::thrown_as_expected) [[unlikely]] {       \
            ::kestro::runtime::detail::failed(                                                   \
                kestro_state_, #statement, #type,                                                \
                std::source_location::current()                                                  \
                    __VA_OPT__(, kestro_state_ == ::kestro::runtime::detail::thrown_without_text \
                                     ? std::string_view()                                        \
                                     : std::string_view(KESTRO_FIRST_(__VA_ARGS__)))             \
                        KESTRO_CALL_(KESTRO_MESSAGE_OPT_, KESTRO_REST_(__VA_ARGS__)));           \
        }                                                                                        \
    } while (false)

// `failed` is no_throw_failed or no_throw_failed_nonfatal.
#define KESTRO_NO_THROW_(failed, statement, ...)                                               \
    do {                                                                                       \
        int kestro_state_ = ::kestro::runtime::detail::nothing_thrown;                         \
        try {                                                                                  \
            statement;                                                                         \
        } catch (...) {                                                                        \
            kestro_state_ = ::kestro::runtime::detail::caught_other();                         \
        }                                                                                      \
        if (kestro_state_ != ::kestro::runtime::detail::nothing_thrown) [[unlikely]] {         \
            ::kestro::runtime::detail::failed(                                                 \
                #statement, std::source_location::current() KESTRO_MESSAGE_OPT_(__VA_ARGS__)); \
        }                                                                                      \
    } while (false)

#define KESTRO_ASSERT_THROWS(statement, type, ...) \
    KESTRO_THROWS_(throws_failed, statement, type __VA_OPT__(, ) __VA_ARGS__)
#define KESTRO_EXPECT_THROWS(statement, type, ...) \
    KESTRO_THROWS_(throws_failed_nonfatal, statement, type __VA_OPT__(, ) __VA_ARGS__)
#define KESTRO_ASSERT_NO_THROW(statement, ...) \
    KESTRO_NO_THROW_(no_throw_failed, statement, __VA_ARGS__)
#define KESTRO_EXPECT_NO_THROW(statement, ...) \
    KESTRO_NO_THROW_(no_throw_failed_nonfatal, statement, __VA_ARGS__)

// `failed` is check_failed_static or check_failed_nonfatal_static.
#define KESTRO_CONDITION_(failed, condition, ...)                                    \
    do {                                                                             \
        if (!(condition)) {                                                          \
            ::kestro::runtime::detail::failed("assertion failed: " #condition,       \
                                              std::source_location::current()        \
                                                  KESTRO_MESSAGE_OPT_(__VA_ARGS__)); \
        }                                                                            \
    } while (false)

#define KESTRO_ASSERT(condition, ...) KESTRO_CONDITION_(check_failed_static, condition, __VA_ARGS__)
#define KESTRO_EXPECT(condition, ...) \
    KESTRO_CONDITION_(check_failed_nonfatal_static, condition, __VA_ARGS__)

#ifndef KESTRO_NO_SHORT_MACROS
// Braces: with parentheses, a statement `REQUIRE(x);` could be read as a declaration.
// clang-format off
#define REQUIRE ::kestro::runtime::Require{std::source_location::current()}
// clang-format on
#endif
