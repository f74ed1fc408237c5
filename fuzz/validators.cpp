/*
 * Turns a broken promise of a report into an abort: each check parses or scans the text, and on
 * failure prints the reason and the input first.
 */
#include "fuzz/validators.hpp"

#include <libxml/parser.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "runtime/io/utf8.hpp"

namespace kestro::fuzzing {

void fail(std::string_view what, std::string_view input) {
    // The precision arguments bound the output, as a string_view need not end in a null byte.
    std::fprintf(stderr, "%.*s\n--- input (%zu bytes) ---\n%.*s\n", static_cast<int>(what.size()),
                 what.data(), input.size(), static_cast<int>(input.size()), input.data());
    std::abort();
}

void require_json_object(std::string_view line) {
    // Without exceptions, a syntax error yields a discarded value, which is tested along with the
    // type.
    const auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) {
        fail("not a JSON object", line);
    }
}

void require_well_formed_xml(std::string_view document) {
    xmlDocPtr doc =
        xmlReadMemory(document.data(), static_cast<int>(document.size()), "report.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        fail("not well-formed XML", document);
    }
    xmlFreeDoc(doc);
}

void require_utf8(std::string_view bytes) {
    if (!runtime::is_valid_utf8(bytes)) {
        fail("not valid UTF-8", bytes);
    }
}

}  // namespace kestro::fuzzing
