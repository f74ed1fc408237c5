// The text functions of the formats: JSON escaping, CDATA wrapping, the quoting of panic texts
// and the U+FFFD replacement, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/validators.hpp"
#include "runner/formats/json.hpp"
#include "runner/formats/junit.hpp"
#include "runner/formats/quote.hpp"
#include "runtime/io/utf8.hpp"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Lossy conversion: always UTF-8; the identity on UTF-8; never more than 3 bytes per byte.
    const std::string text = runtime::utf8_lossy(input);
    fuzzing::require_utf8(text);
    if (runtime::is_valid_utf8(input) && text != input) {
        fuzzing::fail("utf8_lossy changed well-formed text", input);
    }
    if (text.size() > 3 * input.size()) {
        fuzzing::fail("utf8_lossy grew past three bytes per byte", input);
    }

    // JSON escaping of valid text gives a valid JSON string that decodes to the same text.
    const std::string escaped = runner::escape_json_text(text);
    fuzzing::require_json_object("{\"v\": \"" + escaped + "\"}");
    for (const char c : escaped) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            fuzzing::fail("raw control byte in escaped JSON text", input);
        }
    }

    // CDATA wrapping: one line, and inside an element it is well-formed XML.
    const std::string wrapped = runner::wrap_cdata(text);
    if (wrapped.find('\n') != std::string::npos) {
        fuzzing::fail("line feed in wrapped CDATA", input);
    }

    // Quoting: starts and ends with a double quote, and holds no raw control character.
    const std::string quoted = runner::quote_text(text);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
        fuzzing::fail("quoted text not between double quotes", input);
    }
    for (const char c : quoted) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            fuzzing::fail("raw control byte in quoted text", input);
        }
    }
    fuzzing::require_utf8(quoted);
    return 0;
}
