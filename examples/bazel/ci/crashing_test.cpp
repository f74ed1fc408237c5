// One test aborts its process; under process isolation only that test fails.
#include <cstdlib>

#include <kestro/kestro.hpp>

KESTRO_TEST(before_the_crash) {
    KESTRO_ASSERT(true);
}

KESTRO_TEST(crashes) {
    std::abort();
}

KESTRO_TEST(after_the_crash) {
    KESTRO_ASSERT(true);
}
