#include "runtime/assert.hpp"

#include <string>

namespace kestro::runtime {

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
