// The failure messages of the comparison checks.
#include <sstream>
#include <string>

#include "kestro/checks.hpp"
#include "runtime/checks/check_context.hpp"

namespace kestro::runtime::detail {

// The caller passes the value as an untyped pointer with a function that knows its type, so this
// body is compiled once for every type. The two must belong together.
std::string show_streamed(void (*write)(std::ostream&, const void*), const void* value) {
    std::ostringstream out;
    write(out, value);
    return out.str();
}

// For "==", "1" and "2" the text is "assertion `left == right` failed", then "  left: 1" and "
// right: 2" on lines of their own. The operands arrive already formatted.
std::string comparison_message(std::string_view op, std::string_view left, std::string_view right) {
    std::string message = "assertion `left ";
    message.append(op);
    message.append(" right` failed\n  left: ");
    message.append(left);
    message.append("\n right: ");
    message.append(right);
    return message;
}

// Begins with a newline and ends without one, so that it can be appended to a finished message.
std::string sequence_difference(std::size_t index, std::string_view left, std::string_view right) {
    std::string text = "\n first difference at index " + std::to_string(index) + ": ";
    text.append(left);
    text.append(" vs ");
    text.append(right);
    return text;
}

// For index 1 and sizes 1 and 3 this gives "left has 1 element, right has 3"; the noun follows the
// left size only.
std::string sequence_length_difference(std::size_t index, std::size_t left_size,
                                       std::size_t right_size) {
    return "\n first difference at index " + std::to_string(index) + ": left has " +
           std::to_string(left_size) + (left_size == 1 ? " element" : " elements") +
           ", right has " + std::to_string(right_size);
}

std::string near_message(std::string_view left, std::string_view right, std::string_view difference,
                         std::string_view tolerance) {
    std::string message = "assertion `|left - right| <= tolerance` failed\n       left: ";
    message.append(left);
    message.append("\n      right: ");
    message.append(right);
    message.append("\n difference: ");
    message.append(difference);
    message.append("\n  tolerance: ");
    message.append(tolerance);
    return message;
}

namespace {

// A null operand prints as a bare nullptr and its text is not looked at, which keeps it distinct
// from a text that is merely empty.
std::string text_operand(const TextOperand& operand) {
    if (operand.null) {
        return "nullptr";
    }
    return show_value(operand.text);
}

std::string text_message(std::string_view op, const TextOperand& left, const TextOperand& right) {
    std::string message = comparison_message(op, text_operand(left), text_operand(right));
    // A diff helps only where equality was expected: a failed "!=" has two equal texts, and a null
    // operand has no text to compare.
    if (op == "==" && !left.null && !right.null) {
        message += text_diff(left.text, right.text);
    }
    return message;
}

}  // namespace

void check_texts(bool equal, std::string_view op, TextOperand left, TextOperand right,
                 std::source_location location, Message message) {
    // equal is the outcome the check demands: true for "==", false for "!=". Two equal texts under
    // "!=" give true != false, a failure. op does not take part in the comparison, it only shapes
    // the message, so callers must keep the two in step.
    if ((left == right) != equal) [[unlikely]] {
        check_failed(text_message(op, left, right), location, message);
    }
}

void check_texts_nonfatal(bool equal, std::string_view op, TextOperand left, TextOperand right,
                          std::source_location location, Message message) {
    // Same test as check_texts, but the failure is handed to check_failed_nonfatal instead of
    // ending in a panic.
    if ((left == right) != equal) [[unlikely]] {
        check_failed_nonfatal(text_message(op, left, right), location, message);
    }
}

void check_failed(std::string report, std::source_location location, Message message) {
    panic(with_context(std::move(report), message), location);
}

void check_failed_static(std::string_view report, std::source_location location, Message message) {
    // With neither a message nor an active scope the report goes out as it is, without being
    // copied into a string; otherwise a copy is needed for with_context to extend.
    if (!has_context(message)) {
        panic_static(report, location);
    }
    panic(with_context(std::string(report), message), location);
}

}  // namespace kestro::runtime::detail
