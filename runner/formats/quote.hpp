// Quoting a text for the console and the log file.
#pragma once

#include <string>
#include <string_view>

namespace kestro::runner {

// A text between double quotes with \" \\ \t \r \n \0 escapes and \u{..} for other control and
// non-printable characters.
std::string quote_text(std::string_view text);

}  // namespace kestro::runner
