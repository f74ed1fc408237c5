/*
 * Adds, multiplies and parses 2-d vectors; parsing splits the text at its first comma.
 */
#include <charconv>

#include "geometry/geometry.hpp"

namespace geometry {

Vector add(Vector a, Vector b) {
    return {a.x + b.x, a.y + b.y};
}

double dot(Vector a, Vector b) {
    return a.x * b.x + a.y * b.y;
}

std::optional<Vector> parse_vector(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    Vector v;
    const char* end = text.data() + comma;
    // from_chars stops at the first character it cannot use, so `1 ,2` fails at the space.
    if (std::from_chars(text.data(), end, v.x).ptr != end) {
        return std::nullopt;
    }
    end = text.data() + text.size();
    // A second comma stops the number early, so `1,2,3` is refused.
    if (std::from_chars(text.data() + comma + 1, end, v.y).ptr != end) {
        return std::nullopt;
    }
    return v;
}

}  // namespace geometry
