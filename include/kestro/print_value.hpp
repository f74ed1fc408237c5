// How a value reads in a failure message. print_value(out, v) writes v by the first rule that
// applies to its type:
//
//   a kestro_print(std::ostream&, const T&) found by argument-dependent lookup   the user's printer
//   bool                                          true / false
//   char                                          quoted: 'a', '\n', '\x01'
//   any other integer (signed char, uint8_t, ...) decimal
//   float, double, long double                    the shortest digits that read back the same
//   std::nullptr_t                                nullptr
//   const char*, char*, char arrays               quoted text, or nullptr for a null pointer
//   anything that converts to std::string_view    quoted text: "abc \t\x7f" (see below)
//   any other pointer                             nullptr, or its address in hexadecimal
//   any other array                               as a range (below)
//   a type with an operator<< (found by argument-dependent lookup where the check is used)
//                                                 through it
//   an enumeration (without an operator<< of its own)
//                                                 its enumerator: Color::Red; a value that is
//                                                 none: 5 (not an enumerator of Color); the
//                                                 number when the name cannot be found
//                                                 (enum_names.hpp)
//   std::optional                                 optional(3) / nullopt
//   std::variant                                  variant(index 1: 2.5) / variant(valueless)
//   std::pair, std::tuple                         (1, "a")
//   a range (begin/end)                           [1, 2, 3], at most 32 elements, then
//                                                 "... N more]"
//   anything else                                 its size and bytes: (8 bytes: 01 00 ...)
//
// Quoted text escapes \\, the quote, \n \r \t \0 and every other control character or byte that
// is not part of well-formed UTF-8 as \xNN; well-formed UTF-8 shows as it is.
//
// A printer of your own: declare, in the namespace of your type,
//   void kestro_print(std::ostream& out, const Money& m) { out << m.cents << " cents"; }
// It may call kestro::print_value(out, m.member) to print members by these rules.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "kestro/enum_names.hpp"

namespace kestro {

namespace print_detail {

// Out of line (runtime/checks/print_value.cpp): the cases that need no template.
void write_signed(std::ostream& out, long long value);
void write_unsigned(std::ostream& out, unsigned long long value);
void write_floating(std::ostream& out, float value);
void write_floating(std::ostream& out, double value);
void write_floating(std::ostream& out, long double value);
void write_quoted_char(std::ostream& out, char value);
void write_quoted_text(std::ostream& out, std::string_view text);
void write_c_string(std::ostream& out, const char* text);
void write_address(std::ostream& out, const void* address);
void write_bytes(std::ostream& out, const void* object, std::size_t size);
// ", ... N more]" after the elements shown of a range that has more.
void write_more(std::ostream& out, std::size_t more);
// "Color::Red" ("Red" when the enumeration's name is not an identifier), and
// " (not an enumerator of Color)" after the number of a value that is none.
void write_enumerator(std::ostream& out, std::string_view type, std::string_view name);
void write_not_an_enumerator(std::ostream& out, std::string_view type);

// Elements of a range shown before the rest is counted.
inline constexpr std::size_t range_shown = 32;

template <class T, template <class...> class Template>
inline constexpr bool is_specialisation = false;
template <template <class...> class Template, class... Args>
inline constexpr bool is_specialisation<Template<Args...>, Template> = true;

template <class T>
inline constexpr bool is_char_pointer =
    std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>;

}  // namespace print_detail

template <class T>
void print_value(std::ostream& out, const T& value);

namespace print_detail {

template <class Tuple, std::size_t... I>
void print_tuple(std::ostream& out, const Tuple& tuple, std::index_sequence<I...>) {
    out << '(';
    ((out << (I == 0 ? "" : ", "), print_value(out, std::get<I>(tuple))), ...);
    out << ')';
}

template <class Range>
void print_range(std::ostream& out, const Range& range) {
    using std::begin;
    using std::end;
    auto it = begin(range);
    const auto last = end(range);
    out << '[';
    std::size_t shown = 0;
    for (; it != last && shown < range_shown; ++it, ++shown) {
        if (shown != 0) {
            out << ", ";
        }
        print_value(out, *it);
    }
    std::size_t more = 0;
    for (; it != last; ++it) {
        ++more;
    }
    if (more != 0) {
        write_more(out, more);
    } else {
        out << ']';
    }
}

template <class E>
void print_enum(std::ostream& out, E value) {
    using U = std::underlying_type_t<E>;
    using Number = std::conditional_t<std::is_signed_v<U>, long long, unsigned long long>;
    const Number number = static_cast<Number>(static_cast<U>(value));
    constexpr auto& table = enum_table<E>;
    bool scanned = false;
    if constexpr (table.named) {
        constexpr auto low = static_cast<Number>(enum_low<E>());
        constexpr auto high = static_cast<Number>(enum_high<E>());
        if (number >= low && number <= high) {
            const auto index = static_cast<std::size_t>(number - low);
            if (const std::string_view name = table.name(index); !name.empty()) {
                write_enumerator(out, table.type(), name);
                return;
            }
            scanned = true;
        }
    }
    if constexpr (std::is_signed_v<U>) {
        write_signed(out, number);
    } else {
        write_unsigned(out, number);
    }
    if (scanned) {
        write_not_an_enumerator(out, table.type());
    }
}

}  // namespace print_detail

template <class T>
void print_value(std::ostream& out, const T& value) {
    namespace pd = print_detail;
    if constexpr (requires { kestro_print(out, value); }) {
        kestro_print(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out << (value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, char>) {
        pd::write_quoted_char(out, value);
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_signed_v<T>) {
            pd::write_signed(out, value);
        } else {
            pd::write_unsigned(out, value);
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        pd::write_floating(out, value);
    } else if constexpr (std::is_null_pointer_v<T>) {
        out << "nullptr";
    } else if constexpr (pd::is_char_pointer<T>) {
        pd::write_c_string(out, value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        pd::write_quoted_text(out, std::string_view(value));
    } else if constexpr (std::is_pointer_v<T>) {
        if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
            pd::write_address(out, reinterpret_cast<const void*>(value));
        } else {
            pd::write_address(out,
                              const_cast<const void*>(static_cast<const volatile void*>(value)));
        }
    } else if constexpr (std::is_array_v<T>) {
        pd::print_range(out, value);  // before operator<<, which would show its address
    } else if constexpr (std::is_enum_v<T> && !requires { operator<<(out, value); }) {
        pd::print_enum(out, value);  // before the stream's own operator<<, which takes an int
    } else if constexpr (requires { out << value; }) {
        out << value;
    } else if constexpr (pd::is_specialisation<T, std::optional>) {
        if (value) {
            out << "optional(";
            print_value(out, *value);
            out << ')';
        } else {
            out << "nullopt";
        }
    } else if constexpr (pd::is_specialisation<T, std::variant>) {
        if (value.valueless_by_exception()) {
            out << "variant(valueless)";
        } else {
            out << "variant(index " << value.index() << ": ";
            std::visit([&out](const auto& held) { print_value(out, held); }, value);
            out << ')';
        }
    } else if constexpr (pd::is_specialisation<T, std::pair> ||
                         pd::is_specialisation<T, std::tuple>) {
        pd::print_tuple(out, value, std::make_index_sequence<std::tuple_size_v<T>>{});
    } else if constexpr (
        requires {
            std::begin(value) != std::end(value);
            *std::begin(value);
        } ||
        requires {
            begin(value) != end(value);
            *begin(value);
        }) {
        pd::print_range(out, value);
    } else {
        pd::write_bytes(out, std::addressof(value), sizeof(T));
    }
}

}  // namespace kestro
