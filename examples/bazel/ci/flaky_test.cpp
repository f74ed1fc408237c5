// Fails on its first attempt (leaving a marker file), passes on the next.
#include <cstdio>
#include <cstdlib>

#include <kestro/kestro.hpp>

KESTRO_TEST(passes_on_the_second_attempt) {
    const char* marker = std::getenv("FLAKY_MARKER");
    KESTRO_ASSERT(marker != nullptr);
    if (std::FILE* seen = std::fopen(marker, "r")) {
        std::fclose(seen);
        return;
    }
    std::FILE* made = std::fopen(marker, "w");
    KESTRO_ASSERT(made != nullptr);
    std::fclose(made);
    KESTRO_ASSERT(!"the first attempt fails");
}
