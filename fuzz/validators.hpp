// Independent checks of what the formats write, for the fuzz targets: a line is one JSON
// object; a document is well-formed XML. A failed check aborts, which the fuzzer reports.
#pragma once

#include <string_view>

namespace kestro::fuzzing {

// Aborts with a message unless `line` (without its line feed) is a JSON object.
void require_json_object(std::string_view line);

// Aborts unless `document` is well-formed XML.
void require_well_formed_xml(std::string_view document);

// Aborts unless the bytes are well-formed UTF-8.
void require_utf8(std::string_view bytes);

[[noreturn]] void fail(std::string_view what, std::string_view input);

}  // namespace kestro::fuzzing
