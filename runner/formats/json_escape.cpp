// String escaping of the JSON event stream.
#include <string>
#include <string_view>

#include "runner/formats/json.hpp"

namespace kestro::runner {

// Copies the text in runs: bytes that need no escape are only passed over, and a run is appended
// in one go when an escape or the end of the text is reached. For "a", line feed, "b", the escape
// at index 1 first appends "a", then \n, and the tail appends "b".
std::string escape_json_text(std::string_view text) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The unsigned value matters where char is signed: bytes from 0x80 up would otherwise be
        // negative and pass the test for controls below 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        std::string_view escape;
        // The escape view may point into this array, so it has to be appended before the iteration
        // ends.
        char unicode_escape[6];
        switch (byte) {
            case 0x08:
                escape = "\\b";
                break;
            case 0x09:
                escape = "\\t";
                break;
            case 0x0A:
                escape = "\\n";
                break;
            case 0x0C:
                escape = "\\f";
                break;
            case 0x0D:
                escape = "\\r";
                break;
            case 0x22:
                escape = "\\\"";
                break;
            case 0x5C:
                escape = "\\\\";
                break;
            default:
                // Bytes from 0x80 up pass unchanged, so UTF-8 text stays UTF-8.
                if (byte < 0x20 || byte == 0x7F) {
                    unicode_escape[0] = '\\';
                    unicode_escape[1] = 'u';
                    unicode_escape[2] = '0';
                    unicode_escape[3] = '0';
                    unicode_escape[4] = hex_digits[byte >> 4];
                    unicode_escape[5] = hex_digits[byte & 0x0F];
                    escape = std::string_view(unicode_escape, sizeof unicode_escape);
                }
                break;
        }
        if (!escape.empty()) {
            result.append(text, run_start, i - run_start);
            result += escape;
            run_start = i + 1;
        }
    }
    // Appends what follows the last escape, which is the whole text if there was none.
    result.append(text, run_start, text.size() - run_start);
    return result;
}

}  // namespace kestro::runner
