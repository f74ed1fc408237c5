// One of two declarations that give the test case util::same (the outermost namespace is not
// part of a name), and a test of a name of its own.
#include "kestro/kestro.hpp"

namespace first::util {
KESTRO_TEST(same) {}
KESTRO_TEST(unique) {}
}  // namespace first::util
