// The work inside the benchmark suites' test bodies, the same for every framework.
#pragma once

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>

namespace bench_work {

// About 2.4 ms of dependent integer arithmetic on a current x86-64 core; the result depends on
// every step, so the compiler cannot drop or shorten the loop.
inline std::uint64_t arithmetic(std::uint64_t seed) {
    std::uint64_t x = seed * 2 + 1;
    for (int i = 0; i < 1'280'000; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        x ^= x >> 29;
    }
    return x;
}

inline void sleep_20ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// `kib` KiB to standard output, each KiB 16 lines of 63 characters and a newline.
inline void print_kib(int kib) {
    static const std::string line = std::string(63, 'x') + '\n';
    for (int i = 0; i < 16 * kib; ++i) {
        std::cout << line;
    }
}

}  // namespace bench_work
