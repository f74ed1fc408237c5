// Messages that must not compile: the suite compiles this file with one of the cases defined and
// expects the compiler's error to name what is wrong (CMakeLists.txt).
#include "kestro/checks.hpp"

void check_row(int row) {
#if defined(KESTRO_PLACEHOLDERS_DIFFER)
    KESTRO_EXPECT_EQ(row, 1, "row {} of {}", row);
#elif defined(KESTRO_LONE_BRACE)
    KESTRO_EXPECT_EQ(row, 1, "row {", row);
#else
    KESTRO_EXPECT_EQ(row, 1, "row {}", row);
#endif
}
