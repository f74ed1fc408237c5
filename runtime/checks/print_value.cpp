// The parts of value printing that need no template: numbers, quoted text, addresses, bytes.
#include "kestro/print_value.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/io/utf8.hpp"

namespace kestro::print_detail {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Always two digits, high half first, so 0x0A becomes "0a". The unsigned parameter keeps the shift
// from dragging in a sign bit.
void write_hex_byte(std::string& text, unsigned char byte) {
    text += hex_digits[byte >> 4];
    text += hex_digits[byte & 0xF];
}

// One ASCII character inside quotes: the quote of its kind and the backslash escaped, control
// characters as their usual escape or \xNN.
void append_ascii(std::string& text, char c, char quote) {
    // These cases come before the control-character test below, which would otherwise turn a
    // newline into \x0a.
    switch (c) {
        case '\\':
            text += "\\\\";
            return;
        case '\n':
            text += "\\n";
            return;
        case '\r':
            text += "\\r";
            return;
        case '\t':
            text += "\\t";
            return;
        case '\0':
            text += "\\0";
            return;
        default:
            break;
    }
    // Only the enclosing kind of quote is escaped: an apostrophe stays bare inside double quotes,
    // and a double quote inside single ones.
    if (c == quote) {
        text += '\\';
        text += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        text += "\\x";
        write_hex_byte(text, static_cast<unsigned char>(c));
    } else {
        text += c;
    }
}

template <class Float>
void write_shortest(std::ostream& out, Float value) {
    // Without a precision, to_chars gives the shortest digits that read back as the same value,
    // whatever the stream's precision or locale.
    char digits[64];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    // After an error the buffer's contents are unspecified, so none of it may be written.
    if (error != std::errc{}) {
        out << "(unprintable floating-point value)";
        return;
    }
    out.write(digits, end - digits);
}

}  // namespace

void write_signed(std::ostream& out, long long value) {
    out << std::to_string(value);
}

void write_unsigned(std::ostream& out, unsigned long long value) {
    out << std::to_string(value);
}

// Each type has its own overload because the shortest digits depend on it: 0.1f prints as 0.1, but
// widened to double it would print as 0.10000000149011612.
void write_floating(std::ostream& out, float value) {
    write_shortest(out, value);
}
void write_floating(std::ostream& out, double value) {
    write_shortest(out, value);
}
void write_floating(std::ostream& out, long double value) {
    write_shortest(out, value);
}

void write_quoted_char(std::ostream& out, char value) {
    std::string text = "'";
    // A single byte from 0x80 up is never a whole UTF-8 character, so it is shown in hex: 0xE9
    // gives '\xe9'.
    if (static_cast<unsigned char>(value) >= 0x80) {
        text += "\\x";
        write_hex_byte(text, static_cast<unsigned char>(value));
    } else {
        append_ascii(text, value, '\'');
    }
    text += '\'';
    out << text;
}

void write_quoted_text(std::ostream& out, std::string_view bytes) {
    std::string text = "\"";
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            append_ascii(text, bytes[at], '"');
            ++at;
            continue;
        }
        // A run of non-ASCII bytes: well-formed UTF-8 stays as it is, other bytes become \xNN.
        std::size_t end = at;
        // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so taking the whole run
        // never cuts a character in two.
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) {
            ++end;
        }
        text += runtime::utf8_escaped(bytes.substr(at, end - at));
        at = end;
    }
    text += '"';
    out << text;
}

void write_c_string(std::ostream& out, const char* text) {
    // Must come before the string_view, whose constructor reads up to the terminator. The missing
    // quotes tell a null pointer from the text "nullptr".
    if (text == nullptr) {
        out << "nullptr";
    } else {
        write_quoted_text(out, std::string_view(text));
    }
}

void write_address(std::ostream& out, const void* address) {
    if (address == nullptr) {
        out << "nullptr";
        return;
    }
    // Room for "0x" and two digits per byte, 18 characters with 8-byte pointers. No terminator is
    // added, so the length comes from `end`.
    char digits[2 + 2 * sizeof(std::uintptr_t)] = {'0', 'x'};
    const auto [end, error] = std::to_chars(digits + 2, digits + sizeof digits,
                                            reinterpret_cast<std::uintptr_t>(address), 16);
    (void)error;  // the buffer holds every value of the type
    out.write(digits, end - digits);
}

// Bytes appear in memory order, so a 4-byte int holding 1 reads "(4 bytes: 01 00 00 00)" on a
// little-endian machine. For 65 bytes the count still says 65, but 64 are listed, then " ...".
void write_bytes(std::ostream& out, const void* object, std::size_t size) {
    constexpr std::size_t bytes_shown = 64;
    const auto* bytes = static_cast<const unsigned char*>(object);
    std::string text = "(" + std::to_string(size) + (size == 1 ? " byte:" : " bytes:");
    for (std::size_t i = 0; i < size && i < bytes_shown; ++i) {
        text += ' ';
        write_hex_byte(text, bytes[i]);
    }
    if (size > bytes_shown) {
        text += " ...";
    }
    text += ')';
    out << text;
}

// Begins with a separator and ends with the closing bracket, so it finishes a list that already
// has an element, as in "[1, 2, ... 5 more]".
void write_more(std::ostream& out, std::size_t more) {
    out << ", ... " << std::to_string(more) << " more]";
}

void write_enumerator(std::ostream& out, std::string_view type, std::string_view name) {
    // Without a type name the "::" goes too, leaving the bare enumerator.
    if (!type.empty()) {
        out << type << "::";
    }
    out << name;
}

void write_not_an_enumerator(std::ostream& out, std::string_view type) {
    out << " (not an enumerator";
    if (!type.empty()) {
        out << " of " << type;
    }
    out << ')';
}

}  // namespace kestro::print_detail
