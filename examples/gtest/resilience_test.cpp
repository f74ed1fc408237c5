// Two tests that would end a GoogleTest run: under kestro each fails alone and the rest run.
// They fail on purpose; run them with KESTRO_TEST_TIMEOUT set (ctest has its own TIMEOUT).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(Resilience, CrashFailsOnlyItself) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

TEST(Resilience, HangFailsOnlyItself) {
    std::this_thread::sleep_for(std::chrono::hours(1));
}
