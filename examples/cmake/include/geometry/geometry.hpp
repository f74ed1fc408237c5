// A small library to test: areas of shapes and 2-d vectors.
#pragma once

#include <optional>
#include <string_view>

namespace geometry {

struct Vector {
    double x = 0;
    double y = 0;
};

double rectangle_area(double width, double height);
double triangle_area(double base, double height);
Vector add(Vector a, Vector b);
double dot(Vector a, Vector b);
// "x,y" to a vector, or nothing when the text is no such pair.
std::optional<Vector> parse_vector(std::string_view text);

}  // namespace geometry
