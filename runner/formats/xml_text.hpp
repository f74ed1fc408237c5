// Text for the JUnit document: attribute values, and captured output carried in CDATA sections.
// Both take bytes and give well-formed XML 1.0 text that holds no line break (the scheme is
// described in junit.hpp).
#pragma once

#include <string>
#include <string_view>

namespace kestro::runner {

// For an attribute value between double quotes: & < > " as entities, line feed, carriage
// return and tab as &#10; &#13; &#9;, ill-formed UTF-8 and characters XML 1.0 forbids as U+FFFD.
std::string escape_xml_attribute(std::string_view bytes);

// Ill-formed UTF-8 and the characters XML 1.0 forbids (controls other than tab, line feed and
// carriage return; U+FFFE and U+FFFF) replaced by U+FFFD; everything else unchanged.
std::string xml_characters(std::string_view bytes);

// Captured output as the content of an element: xml_characters, then wrap_cdata, then each
// carriage return moved out of its section as &#xD; (inside CDATA a parser would turn it into a
// line feed, and the document would no longer be one line).
std::string cdata_text(std::string_view bytes);

}  // namespace kestro::runner
