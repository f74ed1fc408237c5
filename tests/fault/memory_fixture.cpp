// Test cases for runs whose test threads run out of memory (the failing allocator of the tests
// refuses allocations on the thread named after one of them). Each case walks one path that turns
// a body into an outcome: passing, printing, panicking with a message, returning an error text,
// throwing, expecting a panic, and handing output over from a thread of its own.
#include <stdexcept>
#include <string>

#include "kestro/kestro.hpp"
#include "runtime/capture.hpp"
#include "runtime/thread.hpp"

namespace memory_fixture::memory {

KESTRO_TEST(passes) {}

KESTRO_TEST(prints) {
    kestro::runtime::println("a line of output");
    kestro::runtime::eprint("and one on standard error\n");
}

KESTRO_TEST(panics) {
    kestro::runtime::println("before the panic");
    kestro::runtime::panic("panicked with " + std::to_string(42));
}

KESTRO_TEST(returns_error) {
    return kestro::runner::TestResult(std::unexpected(std::string("an error text")));
}

KESTRO_TEST(throws) {
    throw std::runtime_error("thrown by the body");
}

KESTRO_TEST(expects_panic, KESTRO_SHOULD_PANIC) {
    kestro::runtime::panic_static("expected");
}

KESTRO_TEST(spawns) {
    auto printer = kestro::runtime::spawn("memory::spawns", 0,
                                          [] { kestro::runtime::println("from the thread"); });
    if (!printer) {
        kestro::runtime::panic_static("could not start the thread");
    }
    if (printer->join()) {
        kestro::runtime::panic_static("the thread panicked");
    }
}

// Runs beside the others, on a thread whose allocations never fail.
KESTRO_TEST(bystander) {
    kestro::runtime::println("bystander output");
}

}  // namespace memory_fixture::memory
