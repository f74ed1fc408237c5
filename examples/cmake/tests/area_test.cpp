/*
 * Checks the area functions with exact double comparison, which the small whole-number inputs
 * allow: 3 by 4 gives exactly 12.
 */
#include <geometry/geometry.hpp>
#include <kestro/kestro.hpp>

namespace geometry::area {

KESTRO_TEST(rectangle) {
    KESTRO_ASSERT_EQ(rectangle_area(3, 4), 12.0);
}

KESTRO_TEST(triangle_is_half_the_rectangle) {
    KESTRO_ASSERT_EQ(triangle_area(3, 4) * 2, rectangle_area(3, 4));
}

KESTRO_TEST(negative_sides_are_refused, KESTRO_IGNORE("not decided yet")) {
    KESTRO_ASSERT(rectangle_area(-1, 2) >= 0);
}

}  // namespace geometry::area
