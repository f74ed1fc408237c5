// The tests of the checksums; `bazel test //:checksum_test` runs them in four shards.
#include <kestro/kestro.hpp>

#include "checksum.hpp"

namespace example {

KESTRO_TEST(adler_of_nothing_is_one) {
    KESTRO_ASSERT_EQ(adler32(""), 1U);
}

KESTRO_TEST(adler_of_wikipedia) {
    KESTRO_ASSERT_EQ(adler32("Wikipedia"), 0x11E60398U);
}

KESTRO_TEST(adler_depends_on_order) {
    KESTRO_ASSERT_NE(adler32("ab"), adler32("ba"));
}

KESTRO_TEST(xor_of_nothing_is_zero) {
    KESTRO_ASSERT_EQ(xor8(""), 0);
}

KESTRO_TEST(xor_of_a_pair_cancels) {
    KESTRO_ASSERT_EQ(xor8("zz"), 0);
}

KESTRO_TEST(xor_ignores_order) {
    KESTRO_ASSERT_EQ(xor8("ab"), xor8("ba"));
}

}  // namespace example
