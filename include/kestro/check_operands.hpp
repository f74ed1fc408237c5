// The machinery behind the check macros of checks.hpp. A check costs its comparison and, when it
// fails, one call: building the message is out of line and instantiated once per pair of operand
// types. The macros name the operand types explicitly (a class template and its static members)
// so that a check deduces no template arguments: g++ 12 spends time proportional to the number of
// names in the enclosing namespaces on every deduction, and a file of many checks would compile
// in quadratic time.
//
// A check is one call that takes its operands, compares them and reports them: everything the
// operands refer to (a temporary, the element of a temporary container, the value inside an
// optional returned by value) lives until that call returns, at the end of the check's
// full-expression. Nothing binds an operand to a variable of its own.
#pragma once

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kestro/check_context.hpp"
#include "kestro/panic.hpp"
#include "kestro/print_value.hpp"

namespace kestro::runtime::detail {

// Writes the value with `write` into a fresh string stream and returns its text.
std::string show_streamed(void (*write)(std::ostream&, const void*), const void* value);

template <class T>
std::string show_value(const T& value) {
    return show_streamed(
        [](std::ostream& out, const void* v) { print_value(out, *static_cast<const T*>(v)); },
        &value);
}

// "assertion `left {op} right` failed\n  left: {left}\n right: {right}"
std::string comparison_message(std::string_view op, std::string_view left, std::string_view right);
// The lines of a diff of two texts when either has more than one line and they differ, else "".
std::string text_diff(std::string_view left, std::string_view right);
// "\n first difference at index {index}: ..." for two sequences.
std::string sequence_difference(std::size_t index, std::string_view left, std::string_view right);
std::string sequence_length_difference(std::size_t index, std::size_t left_size,
                                       std::size_t right_size);

// A fatal check's failure panics at the check; a non-fatal one reports there, counts on this
// thread and returns. The check's message, when it has one, ends the report's first line
// (": {message}"); the thread's active scopes follow the report, a line each.
[[noreturn]] void check_failed(std::string report, std::source_location location,
                               Message message = {});
void check_failed_nonfatal(std::string report, std::source_location location, Message message = {});
// The same for a report that is a static text: a panic without a message or a scope carries it
// as it is.
[[noreturn]] void check_failed_static(std::string_view report, std::source_location location,
                                      Message message = {});
void check_failed_nonfatal_static(std::string_view report, std::source_location location,
                                  Message message = {});

// The type a check takes an operand as, from decltype((operand)): a reference to const, or a copy
// of a volatile value (read once).
template <class E>
using operand_t = std::conditional_t<std::is_volatile_v<std::remove_reference_t<E>>,
                                     std::remove_cvref_t<E>, const std::remove_reference_t<E>&>;

template <class T>
inline constexpr bool is_plain_integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

template <class T>
concept printable_as_text =
    print_detail::is_char_pointer<T> || std::is_convertible_v<const T&, std::string_view>;

template <class T>
std::optional<std::string_view> text_of(const T& value) {
    if constexpr (print_detail::is_char_pointer<T>) {
        const char* text = value;
        return text == nullptr ? std::nullopt : std::optional<std::string_view>(text);
    } else {
        return std::string_view(value);
    }
}

template <class T>
concept sequence = requires(const T& v) {
    std::begin(v) != std::end(v);
    *std::begin(v);
};

// The index of the first element where two sequences differ, described; "" when they do not.
template <class L, class R>
std::string first_difference(const L& left, const R& right) {
    auto l = std::begin(left);
    auto r = std::begin(right);
    std::size_t index = 0;
    for (; l != std::end(left) && r != std::end(right); ++l, ++r, ++index) {
        if (!(*l == *r)) {
            return sequence_difference(index, show_value(*l), show_value(*r));
        }
    }
    if (l == std::end(left) && r == std::end(right)) {
        return {};
    }
    return sequence_length_difference(
        index, index + static_cast<std::size_t>(std::distance(l, std::end(left))),
        index + static_cast<std::size_t>(std::distance(r, std::end(right))));
}

// Two operands of a comparison check, as the types the macro bound them to.
template <class L, class R>
struct Operands {
    using LV = std::remove_cvref_t<L>;
    using RV = std::remove_cvref_t<R>;
    // Two C strings compare by content, two integers by value whatever their signedness.
    static constexpr bool c_strings =
        print_detail::is_char_pointer<LV> && print_detail::is_char_pointer<RV>;
    static constexpr bool integers = is_plain_integer<LV> && is_plain_integer<RV>;
    // An array other than a C string equals a sequence with equal elements, not an address.
    static constexpr bool arrays =
        (std::is_array_v<LV> && !print_detail::is_char_pointer<LV>) ||
        (std::is_array_v<RV> && !print_detail::is_char_pointer<RV>);

    static int compare_c_strings(const char* l, const char* r) {
        if (l == nullptr || r == nullptr) {
            return (l != nullptr) - (r != nullptr);
        }
        return std::strcmp(l, r);
    }
    static bool eq(L l, R r) {
        if constexpr (c_strings) {
            return compare_c_strings(l, r) == 0;
        } else if constexpr (arrays) {
            return std::ranges::equal(l, r);
        } else if constexpr (integers) {
            return std::cmp_equal(l, r);
        } else {
            return l == r;
        }
    }
    static bool ne(L l, R r) { return !eq(l, r); }
    static bool lt(L l, R r) {
        if constexpr (c_strings) {
            return compare_c_strings(l, r) < 0;
        } else if constexpr (integers) {
            return std::cmp_less(l, r);
        } else {
            return l < r;
        }
    }
    static bool le(L l, R r) {
        if constexpr (c_strings) {
            return compare_c_strings(l, r) <= 0;
        } else if constexpr (integers) {
            return std::cmp_less_equal(l, r);
        } else {
            return l <= r;
        }
    }
    static bool gt(L l, R r) {
        if constexpr (c_strings) {
            return compare_c_strings(l, r) > 0;
        } else if constexpr (integers) {
            return std::cmp_greater(l, r);
        } else {
            return l > r;
        }
    }
    static bool ge(L l, R r) {
        if constexpr (c_strings) {
            return compare_c_strings(l, r) >= 0;
        } else if constexpr (integers) {
            return std::cmp_greater_equal(l, r);
        } else {
            return l >= r;
        }
    }

    [[gnu::cold, gnu::noinline]] static std::string message(std::string_view op, L l, R r) {
        std::string text = comparison_message(op, show_value(l), show_value(r));
        if (op != "==") {
            return text;
        }
        if constexpr (printable_as_text<LV> && printable_as_text<RV>) {
            const std::optional<std::string_view> lt = text_of(l);
            const std::optional<std::string_view> rt = text_of(r);
            if (lt && rt) {
                text += text_diff(*lt, *rt);
            }
        } else if constexpr (sequence<LV> && sequence<RV>) {
            if constexpr (requires { *std::begin(l) == *std::begin(r); }) {
                text += first_difference(l, r);
            }
        }
        return text;
    }
    [[noreturn, gnu::cold, gnu::noinline]] static void fatal(std::string_view op, L l, R r,
                                                             std::source_location location,
                                                             Message context = {}) {
        check_failed(message(op, l, r), location, context);
    }
    [[gnu::cold, gnu::noinline]] static void nonfatal(std::string_view op, L l, R r,
                                                      std::source_location location,
                                                      Message context) {
        check_failed_nonfatal(message(op, l, r), location, context);
    }

    // The checks the macros call: {comparison}_{fatal or nonfatal}.
#define KESTRO_OPERANDS_CHECK_(test, op)                                                         \
    static void test##_fatal(L l, R r, std::source_location location, Message context = {}) {    \
        if (!test(l, r)) [[unlikely]] {                                                          \
            fatal(op, l, r, location, context);                                                  \
        }                                                                                        \
    }                                                                                            \
    static void test##_nonfatal(L l, R r, std::source_location location, Message context = {}) { \
        if (!test(l, r)) [[unlikely]] {                                                          \
            nonfatal(op, l, r, location, context);                                               \
        }                                                                                        \
    }
    KESTRO_OPERANDS_CHECK_(eq, "==")
    KESTRO_OPERANDS_CHECK_(ne, "!=")
    KESTRO_OPERANDS_CHECK_(lt, "<")
    KESTRO_OPERANDS_CHECK_(le, "<=")
    KESTRO_OPERANDS_CHECK_(gt, ">")
    KESTRO_OPERANDS_CHECK_(ge, ">=")
#undef KESTRO_OPERANDS_CHECK_
};

// "assertion `|left - right| <= tolerance` failed" with the two values, their difference and the
// tolerance, aligned on their colons.
std::string near_message(std::string_view left, std::string_view right, std::string_view difference,
                         std::string_view tolerance);

// Two numbers that must lie within a tolerance of each other, computed in their common type.
template <class L, class R>
struct NearOperands {
    using T = std::common_type_t<std::remove_cvref_t<L>, std::remove_cvref_t<R>>;
    static_assert(std::is_arithmetic_v<T>, "KESTRO_ASSERT_NEAR compares numbers");

    static T difference(T a, T b) { return a > b ? a - b : b - a; }
    static bool holds(L l, R r, T tolerance) {
        const T a = l;
        const T b = r;
        return a == b || difference(a, b) <= tolerance;  // never for a NaN
    }
    [[gnu::cold, gnu::noinline]] static std::string message(L l, R r, T tolerance) {
        return near_message(show_value(l), show_value(r), show_value(difference(l, r)),
                            show_value(tolerance));
    }
    [[noreturn, gnu::cold, gnu::noinline]] static void fatal(L l, R r, T tolerance,
                                                             std::source_location location,
                                                             Message context) {
        check_failed(message(l, r, tolerance), location, context);
    }
    [[gnu::cold, gnu::noinline]] static void nonfatal(L l, R r, T tolerance,
                                                      std::source_location location,
                                                      Message context) {
        check_failed_nonfatal(message(l, r, tolerance), location, context);
    }
    static void check_fatal(L l, R r, T tolerance, std::source_location location,
                            Message context = {}) {
        if (!holds(l, r, tolerance)) [[unlikely]] {
            fatal(l, r, tolerance, location, context);
        }
    }
    static void check_nonfatal(L l, R r, T tolerance, std::source_location location,
                               Message context = {}) {
        if (!holds(l, r, tolerance)) [[unlikely]] {
            nonfatal(l, r, tolerance, location, context);
        }
    }
};

// An operand of a text comparison: a C string (perhaps null) or any text.
struct TextOperand {
    TextOperand(const char* from) : null(from == nullptr), text(from == nullptr ? "" : from) {}
    TextOperand(std::string_view from) : text(from) {}
    TextOperand(const std::string& from) : text(from) {}
    bool null = false;
    std::string_view text;
    friend bool operator==(const TextOperand& l, const TextOperand& r) {
        return l.null == r.null && l.text == r.text;
    }
};

// Compares two texts (equal or not, as `equal` says) and fails when they are not so.
void check_texts(bool equal, std::string_view op, TextOperand left, TextOperand right,
                 std::source_location location, Message message = {});
void check_texts_nonfatal(bool equal, std::string_view op, TextOperand left, TextOperand right,
                          std::source_location location, Message message = {});

// The exception checks. The macro keeps what its handlers saw in an int (nothing thrown, the
// expected exception, or a failure whose details wait beside the thread's other check state for
// the report), so that a check adds no object with clean-up to the test and a handler makes at
// most one call.
inline constexpr int nothing_thrown = 0;
inline constexpr int thrown_as_expected = 1;
inline constexpr int thrown_otherwise = 2;
// The expected type without the expected text in what(): the report's details, the expected text
// among them, are kept already (the text is evaluated once).
inline constexpr int thrown_without_text = 3;

constexpr int caught_expected(const std::exception*) {
    return thrown_as_expected;
}
constexpr int caught_expected(const void*) {
    return thrown_as_expected;
}
// With a text that what() must contain: a type without what() never has it.
// noexcept, so that the handler needs no clean-up of its own.
int caught_expected(const std::exception* error, std::string_view expected_what) noexcept;
int caught_expected(const void* error, std::string_view expected_what) noexcept;
// Inside a catch (...) handler: a panic, and the unwinding that cancels a thread, are thrown on;
// anything else is kept for the report.
int caught_other();

// `expected_what` is the text expected in what(), not looked at after thrown_without_text.
[[noreturn, gnu::cold]] void throws_failed(int state, std::string_view statement,
                                           std::string_view type, std::source_location location,
                                           Message message = {});
[[noreturn, gnu::cold]] void throws_failed(int state, std::string_view statement,
                                           std::string_view type, std::source_location location,
                                           std::string_view expected_what, Message message = {});
[[gnu::cold]] void throws_failed_nonfatal(int state, std::string_view statement,
                                          std::string_view type, std::source_location location,
                                          Message message = {});
[[gnu::cold]] void throws_failed_nonfatal(int state, std::string_view statement,
                                          std::string_view type, std::source_location location,
                                          std::string_view expected_what, Message message = {});
[[noreturn, gnu::cold]] void no_throw_failed(std::string_view statement,
                                             std::source_location location, Message message = {});
[[gnu::cold]] void no_throw_failed_nonfatal(std::string_view statement,
                                            std::source_location location, Message message = {});

}  // namespace kestro::runtime::detail
