// Attribute escaping, XML character filtering and CDATA wrapping for the JUnit document.
#include "runner/formats/xml_text.hpp"

#include <string>
#include <string_view>

#include "runner/formats/junit.hpp"
#include "runtime/io/utf8.hpp"

namespace kestro::runner {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_forbidden_control(unsigned char byte) {
    return byte < 0x20 && byte != 0x09 && byte != 0x0A && byte != 0x0D;
}

// U+FFFE and U+FFFF, which XML 1.0 does not allow either. The text is well-formed UTF-8 here,
// so 0xEF always starts a three-byte sequence.
bool is_noncharacter_at(std::string_view text, std::size_t i) {
    return i + 2 < text.size() && text[i] == '\xEF' && text[i + 1] == '\xBF' &&
           (text[i + 2] == '\xBE' || text[i + 2] == '\xBF');
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        result.append(text, start, at - start);
        result += to;
        start = at + from.size();
    }
    result.append(text, start, std::string::npos);
    text = std::move(result);
}

}  // namespace

std::string xml_characters(std::string_view bytes) {
    const std::string text = runtime::utf8_lossy(bytes);
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_forbidden_control(static_cast<unsigned char>(text[i]))) {
            result += replacement_character;
        } else if (is_noncharacter_at(text, i)) {
            result += replacement_character;
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

std::string escape_xml_attribute(std::string_view bytes) {
    const std::string text = xml_characters(bytes);
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            // Written raw, these three would be normalised to spaces by any parser.
            case '\n':
                result += "&#10;";
                break;
            case '\r':
                result += "&#13;";
                break;
            case '\t':
                result += "&#9;";
                break;
            default:
                result.push_back(c);
                break;
        }
    }
    return result;
}

std::string wrap_cdata(std::string_view text) {
    std::string result(text);
    replace_all(result, "]]>", "]]]]><![CDATA[>");
    replace_all(result, "<?", "<]]><![CDATA[?");
    replace_all(result, "\n", "]]>&#xA;<![CDATA[");
    replace_all(result, "<![CDATA[]]>", "");
    return "<![CDATA[" + result + "]]>";
}

std::string cdata_text(std::string_view bytes) {
    std::string wrapped = wrap_cdata(xml_characters(bytes));
    // Every carriage return is inside a section here: close it, carry the character as a
    // reference, and reopen.
    replace_all(wrapped, "\r", "]]>&#xD;<![CDATA[");
    return wrapped;
}

}  // namespace kestro::runner
