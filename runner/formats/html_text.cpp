// Text for the HTML report: escaped page text and JSON strings for the page's data blob.
#include <string>
#include <string_view>

#include "runner/formats/html.hpp"
#include "runner/formats/json.hpp"
#include "runner/formats/xml_text.hpp"
#include "runtime/io/utf8.hpp"

namespace kestro::runner {

namespace {

// Terminal escape sequences (colours, cursor moves: ESC [ parameters, a final byte from @ to ~)
// are what test output most often holds; they are dropped rather than shown as noise.
std::string without_terminal_escapes(std::string_view bytes) {
    std::string kept;
    kept.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < bytes.size() && (bytes[end] < '@' || bytes[end] > '~') &&
                   bytes[end] >= 0x20) {
                ++end;
            }
            if (end < bytes.size() && bytes[end] >= '@' && bytes[end] <= '~') {
                i = end;
                continue;
            }
        }
        kept.push_back(bytes[i]);
    }
    return kept;
}

}  // namespace

std::string escape_html_text(std::string_view bytes) {
    // xml_characters turns ill-formed UTF-8 and the controls into U+FFFD, keeping tab, line
    // feed and carriage return (which the page's parser reads as a line feed).
    const std::string text = xml_characters(without_terminal_escapes(bytes));
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped.push_back(c);
        }
    }
    return escaped;
}

std::string json_for_script(std::string_view bytes) {
    const std::string text = escape_json_text(runtime::utf8_lossy(bytes));
    std::string literal = "\"";
    literal.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == '<') {
            literal += "\\u003c";
        } else {
            literal.push_back(c);
        }
    }
    literal += '"';
    return literal;
}

}  // namespace kestro::runner
