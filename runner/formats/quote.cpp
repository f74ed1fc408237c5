// Quoting of panic messages and expected texts in failure messages.
//
// What counts as non-printable (written as \u{..}): every control character (U+0000-U+001F,
// U+007F-U+009F), the format characters that change layout or direction without a glyph
// (soft hyphen, U+200B-U+200F, U+202A-U+202E, U+2060-U+206F, U+FEFF, U+FFF9-U+FFFB), line and
// paragraph separators (U+2028, U+2029), every space other than U+0020 (so a no-break space is
// visible in a message), private-use code points and the non-characters (U+FDD0-U+FDEF and the
// last two of every plane). Everything else, letters of every script included, stays as written,
// because the message is shown to a reader. A byte that is not part of well-formed UTF-8 cannot
// be written as a code point and becomes \x.. with its two hexadecimal digits.
#include "runner/formats/quote.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::runner {
namespace {

std::string hex(std::uint32_t value, std::size_t min_digits) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (text.size() < min_digits) {
        text.insert(0, min_digits - text.size(), '0');
    }
    return text;
}

bool is_non_printable(std::uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        return true;
    }
    if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) {
        return true;
    }
    if (c == 0x2028 || c == 0x2029) {
        return true;
    }
    if (c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
        c == 0x3000) {
        return true;
    }
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) {
        return true;
    }
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

struct Decoded {
    std::uint32_t code_point;
    std::size_t length;
};

// The code point at the front of `text`, when the bytes there are well-formed UTF-8.
std::optional<Decoded> decode_front(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    std::size_t length = 0;
    std::uint32_t c = 0;
    std::uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{c, length};
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const auto decoded = decode_front(text);
        if (!decoded) {
            out += "\\x" + hex(static_cast<std::uint8_t>(text.front()), 2);
            text.remove_prefix(1);
            continue;
        }
        const std::uint32_t c = decoded->code_point;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (is_non_printable(c)) {
                    out += "\\u{" + hex(c, 1) + "}";
                } else {
                    out.append(text.substr(0, decoded->length));
                }
        }
        text.remove_prefix(decoded->length);
    }
    out += '"';
    return out;
}

}  // namespace kestro::runner
