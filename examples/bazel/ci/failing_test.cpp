// One test passes, one fails with a message Bazel's logs must show.
#include <kestro/kestro.hpp>

KESTRO_TEST(passes) {
    KESTRO_ASSERT_EQ(1 + 1, 2);
}

KESTRO_TEST(fails_with_a_message) {
    KESTRO_ASSERT_EQ(6 * 7, 41);
}
