// The one number syntax of the command line and the environment settings: one or more ASCII
// digits, optionally after a single "+", leading zeros allowed, nothing else.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace kestro::runner {

enum class NumberError { Empty, InvalidDigit, TooLarge };

// "cannot parse integer from empty string", "invalid digit found in string", "number too large
// to fit in target type".
std::string_view number_error_text(NumberError error);

// The value of `text`, which must not exceed `max`. A text with a character out of place is
// InvalidDigit even when its digits alone would also be too large: the syntax is judged first.
std::expected<std::uint64_t, NumberError> parse_number(std::string_view text, std::uint64_t max);

}  // namespace kestro::runner
