// A test executable with a main of its own: it sets up before kestro::run_tests and tears down
// after it returns, for a passing and a failing run alike, and returns a status of its own.
#include <cstdio>

#include "kestro/kestro.hpp"

namespace bed::own_main {
KESTRO_TEST(passes) {}
KESTRO_TEST(fails) {
    KESTRO_ASSERT_EQ(1 + 1, 3);
}
}  // namespace bed::own_main

int main(int argc, char** argv) {
    std::puts("set up before run_tests");
    std::fflush(stdout);
    const int status = kestro::run_tests(argc, argv);
    std::printf("torn down after run_tests returned %d\n", status);
    return status == 0 ? 0 : 7;
}
