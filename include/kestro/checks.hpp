// Checks that panic when they fail, with the message
//   "assertion `left {op} right` failed\n  left: {}\n right: {}"
// located at the check.
//
//   KESTRO_ASSERT_EQ(a, b), KESTRO_ASSERT_NE(a, b)  any two values that compare and print
//   KESTRO_ASSERT(condition)                         "assertion failed: {condition text}"
//   REQUIRE(comparison)                               a comparison of a Checked value
//                                                     (checked.hpp), e.g.
//                                                     REQUIRE(div(a, b).pow(2) == 729u)
//
// A value prints as "true"/"false" (bool), in decimal (other integers), as its text (anything
// that converts to std::string_view), else through its operator<<.
//
// REQUIRE is an object-like macro: its operand is ordinary source text rather than a macro
// argument, so calls inside it (div, pow) report their own source positions instead of the
// check's. Define KESTRO_NO_SHORT_MACROS to leave the short name out.
#pragma once

#include <concepts>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestro/checked.hpp"
#include "kestro/panic.hpp"

namespace kestro::runtime {

namespace detail {

std::string show_signed(long long value);
std::string show_unsigned(unsigned long long value);
// Writes the value with `write` into a fresh string stream and returns its text.
std::string show_streamed(void (*write)(std::ostream&, const void*), const void* value);

template <class T>
std::string show_value(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_signed_v<T>) {
            return show_signed(value);
        } else {
            return show_unsigned(value);
        }
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else {
        return show_streamed(
            [](std::ostream& out, const void* v) { out << *static_cast<const T*>(v); }, &value);
    }
}

}  // namespace detail

[[noreturn]] void assertion_failed(std::string_view op, std::string_view left,
                                   std::string_view right, std::source_location location);

template <class L, class R>
void assert_compare(bool holds, std::string_view op, const L& left, const R& right,
                    std::source_location location) {
    if (!holds) {
        assertion_failed(op, detail::show_value(left), detail::show_value(right), location);
    }
}

namespace detail {
// The failure of KESTRO_ASSERT_EQ / KESTRO_ASSERT_NE, out of line and once per pair of operand
// types: a check then costs the comparison and one call, and no template argument deduction.
template <class L, class R>
struct AssertOperands {
    [[noreturn, gnu::cold, gnu::noinline]] static void failed(std::string_view op, L left, R right,
                                                              std::source_location location) {
        assertion_failed(op, show_value(left), show_value(right), location);
    }
};
}  // namespace detail

class Require {
  public:
    explicit Require(std::source_location location) : location_(location) {}
    template <std::unsigned_integral T>
    void operator()(const Comparison<T>& comparison) const {
        assert_compare(comparison.holds(), comparison.op, comparison.left, comparison.right,
                       location_);
    }

  private:
    std::source_location location_;
};

}  // namespace kestro::runtime

#define KESTRO_ASSERT_CMP_(holds_expr, op, left, right)                                  \
    do {                                                                                 \
        const auto& kestro_left_ = (left);                                               \
        const auto& kestro_right_ = (right);                                             \
        const bool kestro_holds_ = holds_expr;                                           \
        if (!kestro_holds_) [[unlikely]] {                                               \
            ::kestro::runtime::detail::                                                  \
                AssertOperands<decltype(kestro_left_), decltype(kestro_right_)>::failed( \
                    op, kestro_left_, kestro_right_, std::source_location::current());   \
        }                                                                                \
    } while (false)

#define KESTRO_ASSERT_EQ(left, right) \
    KESTRO_ASSERT_CMP_(kestro_left_ == kestro_right_, "==", left, right)

#define KESTRO_ASSERT_NE(left, right) \
    KESTRO_ASSERT_CMP_(!(kestro_left_ == kestro_right_), "!=", left, right)

#define KESTRO_ASSERT(condition)                                              \
    do {                                                                      \
        if (!(condition)) {                                                   \
            ::kestro::runtime::panic_static("assertion failed: " #condition,  \
                                            std::source_location::current()); \
        }                                                                     \
    } while (false)

#ifndef KESTRO_NO_SHORT_MACROS
// Braces: with parentheses, a statement `REQUIRE(x);` could be read as a declaration.
// clang-format off
#define REQUIRE ::kestro::runtime::Require{std::source_location::current()}
// clang-format on
#endif
