/*
 * Renders values as text and raises the panic for a failed comparison, whose message joins the
 * operator with both operands, already rendered, and carries the location the caller passes in.
 */
#include "kestro/checks.hpp"

#include <sstream>
#include <string>

namespace kestro::runtime {

namespace detail {

std::string show_signed(long long value) {
    return std::to_string(value);
}

std::string show_unsigned(unsigned long long value) {
    return std::to_string(value);
}

// `write` must expect the type `value` points to, since the void pointer hides it from the
// compiler.
std::string show_streamed(void (*write)(std::ostream&, const void*), const void* value) {
    std::ostringstream out;
    write(out, value);
    return out.str();
}

}  // namespace detail

void assertion_failed(std::string_view op, std::string_view left, std::string_view right,
                      std::source_location location) {
    std::string message = "assertion `left ";
    message.append(op);
    message.append(" right` failed\n  left: ");
    message.append(left);
    message.append("\n right: ");
    message.append(right);
    panic(std::move(message), location);
}

}  // namespace kestro::runtime
