// Test cases for the toolkit of test writers: exceptions that escape a body, fixtures, process-wide
// set-up and tear-down, tables of cases and typed tests. Each failing case fails in one known way.
#include <stdexcept>
#include <string>

#include "kestro/kestro.hpp"

namespace toolkit {

namespace exceptions {
struct Unlisted {
    int code;
};

KESTRO_TEST(runtime_error) {
    throw std::runtime_error("disk on fire");
}
KESTRO_TEST(user_type) {
    throw Unlisted{7};
}
KESTRO_TEST(integer) {
    throw 42;
}
// Caught by the body itself: nothing escapes.
KESTRO_TEST(caught_inside) {
    try {
        throw std::logic_error("handled");
    } catch (const std::logic_error&) {
    }
}
}  // namespace exceptions

}  // namespace toolkit
