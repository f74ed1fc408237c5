/*
 * Turns decimal text into an unsigned number no larger than the caller's limit, or into an error
 * kind that has a fixed message.
 */
#include "runner/cli/option_numbers.hpp"

#include <algorithm>

namespace kestro::runner {

std::string_view number_error_text(NumberError error) {
    switch (error) {
        case NumberError::Empty:
            return "cannot parse integer from empty string";
        case NumberError::InvalidDigit:
            return "invalid digit found in string";
        case NumberError::TooLarge:
            return "number too large to fit in target type";
    }
    // Reached only by a value outside the enumerators; it gives every path a result.
    return "invalid digit found in string";
}

std::expected<std::uint64_t, NumberError> parse_number(std::string_view text, std::uint64_t max) {
    if (text.empty()) {
        return std::unexpected(NumberError::Empty);
    }
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
    }
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // A lone "+" ends here as InvalidDigit, not as Empty.
    if (digits.empty() || !std::ranges::all_of(digits, is_digit)) {
        return std::unexpected(NumberError::InvalidDigit);
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so nothing wraps even at the largest 64-bit limit. With max
        // 255 and value 25, digit 5 passes (250 / 10 = 25) and digit 6 fails (249 / 10 = 24).
        // Checking `digit > max` first keeps the subtraction from going below zero.
        if (digit > max || value > (max - digit) / 10) {
            return std::unexpected(NumberError::TooLarge);
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace kestro::runner
