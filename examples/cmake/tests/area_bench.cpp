/*
 * Measures triangle_area, passing the base through black_box on each iteration to hinder constant
 * folding.
 */
#include <geometry/geometry.hpp>
#include <kestro/kestro.hpp>

namespace geometry::benchmarks {

KESTRO_BENCH(triangle_area_speed) {
    double base = 3;
    bencher.iter([&] {
        kestro::runner::black_box(base);
        return triangle_area(base, 4);
    });
}

}  // namespace geometry::benchmarks
