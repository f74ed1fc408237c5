// Test cases whose output, run without capture, is held per thread and written in large pieces:
// the end-to-end tests check that a reader still gets every byte, in the order written, however
// the test ends.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "kestro/declarations.hpp"
#include "runtime/threads/thread.hpp"

namespace held_output_fixture {

volatile int* volatile null_pointer = nullptr;

// Lines through each way of printing, alternating between the two streams.
KESTRO_TEST(streams_alternate) {
    std::cout << "out 1\n";
    std::cerr << "err 1\n";
    std::printf("out %d\n", 2);
    std::fprintf(stderr, "err %d\n", 2);
    std::cout << "out 3\n";
    std::clog << "err 3\n";
    std::cout << "partial ";
    std::cerr << "err 4\n";
    std::cout << "line\n";
}

// More than one buffer's worth on each of two threads, around a spawn and a join.
constexpr int lines_per_thread = 5000;
KESTRO_TEST(two_threads) {
    for (int i = 0; i < lines_per_thread; ++i) {
        std::cout << "test thread line " << i << '\n';
    }
    auto helper = kestro::runtime::spawn("helper", 0, [] {
        for (int i = 0; i < lines_per_thread; ++i) {
            std::cout << "helper line " << i << '\n';
        }
    });
    if (helper) {
        helper->join();
    }
    std::cout << "after the join\n";
}

KESTRO_TEST(print_then_crash) {
    std::cout << "through cout\n";
    std::printf("through printf\n");
    std::cerr << "through cerr\n";
    std::cout << "no line end";
    *null_pointer = 1;
}

KESTRO_TEST(crash_in_a_spawned_thread) {
    std::cout << "before the thread\n";
    auto child = kestro::runtime::spawn("crashing child", 0, [] {
        std::cout << "in the thread\n";
        *null_pointer = 1;
    });
    if (child) {
        child->join();
    }
}

// The child's lines between the parent's, though the child ends with _exit.
KESTRO_TEST(forks_a_printing_child) {
    std::cout << "before the fork\n";
    const pid_t child = fork();
    if (child == 0) {
        std::cout << "in the child\n";
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::cout << "after the child\n";
}

KESTRO_TEST(print_then_exit) {
    std::cout << "before exit\n";
    std::exit(0);
}

}  // namespace held_output_fixture
