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
// REQUIRE is an object-like macro: its operand is ordinary source text rather than a macro
// argument, so calls inside it (div, pow) report their own source positions instead of the
// check's. Define KESTRO_NO_SHORT_MACROS to leave the short name out.
#pragma once

#include <concepts>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/checked.hpp"
#include "runtime/panic.hpp"

namespace kestro::runtime {

namespace detail {
template <class T>
std::string show_value(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else {
        std::ostringstream out;
        out << value;
        return out.str();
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

#define KESTRO_ASSERT_EQ(left, right)                                                         \
    do {                                                                                      \
        const auto& kestro_left_ = (left);                                                    \
        const auto& kestro_right_ = (right);                                                  \
        ::kestro::runtime::assert_compare(kestro_left_ == kestro_right_, "==", kestro_left_,  \
                                          kestro_right_, std::source_location::current());    \
    } while (false)

#define KESTRO_ASSERT_NE(left, right)                                                         \
    do {                                                                                      \
        const auto& kestro_left_ = (left);                                                    \
        const auto& kestro_right_ = (right);                                                  \
        ::kestro::runtime::assert_compare(!(kestro_left_ == kestro_right_), "!=",             \
                                          kestro_left_, kestro_right_,                        \
                                          std::source_location::current());                   \
    } while (false)

#define KESTRO_ASSERT(condition)                                                              \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            ::kestro::runtime::panic_static("assertion failed: " #condition,                 \
                                            std::source_location::current());                 \
        }                                                                                     \
    } while (false)

#ifndef KESTRO_NO_SHORT_MACROS
#define REQUIRE ::kestro::runtime::Require(std::source_location::current())
#endif
