// One test outlasts Bazel's --test_timeout; the other has passed by then.
#include <chrono>
#include <thread>

#include <kestro/kestro.hpp>

KESTRO_TEST(quick) {
    KESTRO_ASSERT(true);
}

KESTRO_TEST(sleeps_a_minute) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
}
