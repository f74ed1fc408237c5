// Compiled into a static library (see CMakeLists.txt): linked whole, these tests still run.
#include <geometry/geometry.hpp>
#include <kestro/kestro.hpp>

namespace geometry::parsing {

KESTRO_TEST(reads_a_pair) {
    const auto v = parse_vector("1.5,-2");
    KESTRO_ASSERT(v.has_value());
    KESTRO_ASSERT_EQ(v->x, 1.5);
    KESTRO_ASSERT_EQ(v->y, -2.0);
}

KESTRO_TEST(refuses_text_without_a_comma) {
    KESTRO_ASSERT(!parse_vector("1.5").has_value());
}

KESTRO_TEST(refuses_trailing_text, KESTRO_SHOULD_PANIC("no vector")) {
    if (!parse_vector("1,2x")) {
        kestro::runtime::panic("no vector");
    }
}

}  // namespace geometry::parsing
