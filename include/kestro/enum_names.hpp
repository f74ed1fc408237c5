// The names of an enumeration's enumerators, found at compile time with no registration: one
// function template is instantiated with every value of a bounded range as template arguments,
// and the compiler's spelling of its signature (__PRETTY_FUNCTION__) names each value, as its
// enumerator ("ns::Color::Red") or as a cast for a value that is none ("(ns::Color)5"). The
// names are copied out of that text while compiling, into a table of the enumeration's own; the
// text itself is not kept in the program.
//
// The range is enum_scan_low..enum_scan_high, within what the underlying type holds. A value
// outside it, and every value of an enumeration whose names the compiler does not spell (clang
// gives casts for the enumerators of an enumeration nested in a class template), has no entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kestro::print_detail {

inline constexpr long long enum_scan_low = -128;
inline constexpr long long enum_scan_high = 255;

template <class E>
constexpr long long enum_low() {
    using U = std::underlying_type_t<E>;
    if constexpr (std::is_signed_v<U>) {
        return std::cmp_less(std::numeric_limits<U>::min(), enum_scan_low)
                   ? enum_scan_low
                   : static_cast<long long>(std::numeric_limits<U>::min());
    } else {
        return 0;
    }
}

template <class E>
constexpr long long enum_high() {
    using U = std::underlying_type_t<E>;
    if constexpr (std::is_same_v<U, bool>) {
        return 1;
    } else {
        return std::cmp_greater(std::numeric_limits<U>::max(), enum_scan_high)
                   ? enum_scan_high
                   : static_cast<long long>(std::numeric_limits<U>::max());
    }
}

template <class E>
inline constexpr std::size_t enum_scan_count = static_cast<std::size_t>(enum_high<E>() -
                                                                        enum_low<E>() + 1);

// Returns a plain pointer: g++ spells out the typedefs of a signature after its template
// arguments.
template <class E, E... Values>
constexpr const char* enum_signature() {
    return __PRETTY_FUNCTION__;
}

// clang reports a value outside the range of an enumeration without a fixed underlying type as
// no constant; here it is only ever named, never used as a value of the enumeration.
#if defined(__clang__)
#if __has_warning("-Wenum-constexpr-conversion")
#define KESTRO_ENUM_CONVERSION_IGNORED_
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wenum-constexpr-conversion"
#endif
#endif
template <class E, long long... Offsets>
constexpr const char* enum_scan(std::integer_sequence<long long, Offsets...>) {
    return enum_signature<E, static_cast<E>(static_cast<std::underlying_type_t<E>>(enum_low<E>() +
                                                                                   Offsets))...>();
}
#ifdef KESTRO_ENUM_CONVERSION_IGNORED_
#pragma clang diagnostic pop
#undef KESTRO_ENUM_CONVERSION_IGNORED_
#endif

constexpr bool is_identifier(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) {
        return false;
    }
    for (const char c : text) {
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// The signature is read through a plain pointer: clang counts each call of a string_view's
// members against its budget of steps for one constant evaluation.
struct SignatureText {
    const char* text;
    std::size_t size;

    constexpr bool holds(std::size_t at, std::string_view what) const {
        if (at + what.size() > size) {
            return false;
        }
#ifdef __clang__
        return __builtin_memcmp(text + at, what.data(), what.size()) == 0;
#else
        for (std::size_t i = 0; i < what.size(); ++i) {
            if (text[at + i] != what[i]) {
                return false;
            }
        }
        return true;
#endif
    }
    constexpr std::string_view slice(std::size_t begin, std::size_t end) const {
        return {text + begin, end - begin};
    }
};

// One pass over a piece of a signature, up to `stop` outside brackets (or the bracket that
// closes the list): where it stops, and where its last component begins (after the last "::"
// outside brackets). An item that ends with a number right after a closing parenthesis is a
// cast: "(ns::Color)5".
struct Piece {
    std::size_t end = 0;
    std::size_t last_component = 0;
    bool cast = false;
};

constexpr Piece scan_piece(SignatureText signature, std::size_t at, char stop) {
    const char* const text = signature.text;
    const std::size_t size = signature.size;
    Piece piece{at, at, false};
    int depth = 0;
    std::size_t close = size;  // just after the last ')' outside brackets
    std::size_t i = at;
    for (; i < size; ++i) {
        const char c = text[i];
        if (c == '<' || c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == '>' || c == ')' || c == ']' || c == '}') {
            if (depth == 0) {
                break;
            }
            --depth;
            if (depth == 0 && c == ')') {
                close = i + 1;
            }
        } else if (depth == 0) {
            if (c == stop) {
                break;
            }
            if (c == ':' && i + 1 < size && text[i + 1] == ':') {
                piece.last_component = i + 2;
                ++i;
            }
        }
    }
    piece.end = i;
    if (close < i) {
        std::size_t digits = close;
        if (text[digits] == '-') {
            ++digits;
        }
        while (digits < i && text[digits] >= '0' && text[digits] <= '9') {
            ++digits;
        }
        piece.cast = digits == i && digits > close;
    }
    return piece;
}

// The end of a number at `at` ("-5", "17").
constexpr std::size_t number_end(SignatureText signature, std::size_t at) {
    if (at < signature.size && signature.text[at] == '-') {
        ++at;
    }
    while (at < signature.size && signature.text[at] >= '0' && signature.text[at] <= '9') {
        ++at;
    }
    return at;
}

// Calls type(name of the enumeration) once, then item(index, enumerator) for each value named
// in the signature ("" for a cast); false when the signature is not as expected or does not
// list `count` values.
//   g++: "... [with E = ns::Color; E ...Values = {ns::Color::Red, (ns::Color)1}]"
//   clang: "... [E = ns::Color, Values = <ns::Color::Red, (ns::Color)1>]"
template <class Type, class Item>
constexpr bool parse_signature(SignatureText signature, std::size_t count, Type type, Item item) {
    std::size_t at = 0;
    while (at < signature.size && signature.text[at] != '[') {
        ++at;
    }
    char separator = ';';
    if (signature.holds(at, "[with E = ")) {
        at += 10;
    } else if (signature.holds(at, "[E = ")) {
        at += 5;
        separator = ',';
    } else {
        return false;
    }
    const Piece type_piece = scan_piece(signature, at, separator);
    const std::string_view full_type = signature.slice(at, type_piece.end);
    const std::string_view name = signature.slice(type_piece.last_component, type_piece.end);
    type(is_identifier(name) ? name : std::string_view());
    at = type_piece.end;
    while (at < signature.size && signature.text[at] != '{' && signature.text[at] != '<') {
        ++at;
    }
    ++at;  // past the list's bracket
    std::size_t index = 0;
    while (at < signature.size && index < count) {
        std::size_t end = 0;
        // Most values are casts spelled with the enumeration's name as above: "(E)5".
        if (signature.text[at] == '(' && signature.holds(at + 1, full_type) &&
            signature.holds(at + 1 + full_type.size(), ")")) {
            end = number_end(signature, at + 2 + full_type.size());
            item(index++, std::string_view());
        } else {
            const Piece piece = scan_piece(signature, at, ',');
            const std::string_view enumerator = signature.slice(piece.last_component, piece.end);
            item(index++,
                 piece.cast || !is_identifier(enumerator) ? std::string_view() : enumerator);
            end = piece.end;
        }
        if (end >= signature.size || signature.text[end] != ',') {
            break;
        }
        at = end + 2;  // past ", "
    }
    return index == count && at < signature.size;
}

template <class E>
constexpr SignatureText enum_scanned() {
    const char* const text =
        enum_scan<E>(std::make_integer_sequence<long long, enum_scan_count<E>>{});
#ifdef __clang__
    return {text, __builtin_strlen(text)};
#else
    return {text, std::char_traits<char>::length(text)};
#endif
}

// The table's layout: the bytes its names take, and whether the signature named any value.
struct EnumTableSize {
    std::size_t bytes = 0;
    bool named = false;
};

template <class E>
constexpr EnumTableSize enum_table_size() {
    EnumTableSize size;
    const bool complete = parse_signature(
        enum_scanned<E>(), enum_scan_count<E>,
        [&](std::string_view type) { size.bytes += type.size(); },
        [&](std::size_t, std::string_view name) {
            size.bytes += name.size();
            size.named = size.named || !name.empty();
        });
    if (!complete || !size.named) {
        return {};
    }
    return size;
}

// The enumeration's name and each scanned value's enumerator, in one block of text.
template <std::size_t Count, std::size_t Bytes>
struct EnumTable {
    bool named = false;
    std::uint16_t type_size = 0;
    std::array<std::uint16_t, Count + 1> name_begin{};  // value i's name: [begin[i], begin[i + 1])
    std::array<char, Bytes + 1> text{};

    constexpr std::string_view type() const { return {text.data(), type_size}; }
    constexpr std::string_view name(std::size_t index) const {
        return {text.data() + name_begin[index],
                static_cast<std::size_t>(name_begin[index + 1] - name_begin[index])};
    }
};

template <class E>
constexpr auto make_enum_table() {
    constexpr EnumTableSize size = enum_table_size<E>();
    static_assert(size.bytes < 65536, "the names of an enumeration fit in 64 KiB");
    EnumTable<enum_scan_count<E>, size.bytes> table;
    if constexpr (size.named) {
        std::size_t at = 0;
        parse_signature(
            enum_scanned<E>(), enum_scan_count<E>,
            [&](std::string_view type) {
                for (const char c : type) {
                    table.text[at++] = c;
                }
                table.type_size = static_cast<std::uint16_t>(at);
            },
            [&](std::size_t index, std::string_view name) {
                table.name_begin[index] = static_cast<std::uint16_t>(at);
                for (const char c : name) {
                    table.text[at++] = c;
                }
            });
        table.name_begin[enum_scan_count<E>] = static_cast<std::uint16_t>(at);
        table.named = true;
    }
    return table;
}

template <class E>
inline constexpr auto enum_table = make_enum_table<E>();

}  // namespace kestro::print_detail
