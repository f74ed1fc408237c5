// The other declaration of util::same.
#include "kestro/kestro.hpp"

namespace second::util {
KESTRO_TEST(same) {}
}  // namespace second::util
