/*
 * Computes areas as plain products, so one negative side gives a negative area.
 */
#include "geometry/geometry.hpp"

namespace geometry {

double rectangle_area(double width, double height) {
    return width * height;
}

double triangle_area(double base, double height) {
    return base * height / 2;
}

}  // namespace geometry
