/*
 * Checks component-wise addition and the dot product on small whole numbers, where double results
 * are exact.
 */
#include <geometry/geometry.hpp>
#include <kestro/kestro.hpp>

namespace geometry::vectors {

KESTRO_TEST(add_is_component_wise) {
    const Vector sum = add({1, 2}, {10, 20});
    KESTRO_ASSERT_EQ(sum.x, 11.0);
    KESTRO_ASSERT_EQ(sum.y, 22.0);
}

KESTRO_TEST(perpendicular_vectors_have_dot_zero) {
    KESTRO_ASSERT_EQ(dot({1, 0}, {0, 5}), 0.0);
}

KESTRO_TEST_RESULT(dot_of_a_vector_with_itself_is_its_squared_length) {
    if (dot({3, 4}, {3, 4}) != 25.0) {
        return std::unexpected("|(3,4)|^2 is not 25");
    }
    // An empty result means success; the failure above carries its text instead.
    return {};
}

}  // namespace geometry::vectors
