// UTF-8 checks and the lossy conversion used wherever captured bytes are shown as text.
#pragma once

#include <string>
#include <string_view>

namespace kestro::runtime {

bool is_valid_utf8(std::string_view bytes);

// The bytes with each ill-formed sequence replaced by U+FFFD, one replacement character per
// maximal ill-formed subpart (the Unicode standard's recommended practice). Well-formed text
// comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// The bytes with each byte of every ill-formed sequence written as "\x" and two lower-case
// hexadecimal digits; well-formed text is kept as it is. Used to show a text that must be UTF-8
// but is not (a command-line argument).
std::string utf8_escaped(std::string_view bytes);

}  // namespace kestro::runtime
