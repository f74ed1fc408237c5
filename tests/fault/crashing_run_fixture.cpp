// A run that crashes after some tests passed, failed and were ignored: the test `d::crashes`
// ends the process the way CRASH_BED_KIND names (segv, bus, fpe, abort, panic, overflow). With
// CRASH_BED_WITH_SLOW=1 it waits until `d::slow` runs beside it (with two threads), so that a
// second test is cut short by the crash.
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "kestro/declarations.hpp"
#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"
#include "tests/support/deep_recursion.hpp"

namespace crashing_run {

namespace {

volatile int* volatile null_pointer = nullptr;
volatile int zero = 0;
std::atomic<bool> slow_started{false};

std::string_view kind() {
    const char* value = std::getenv("CRASH_BED_KIND");
    return value == nullptr ? "" : value;
}

// A store past the end of a file's mapping.
void bus_error() {
    FILE* file = ::tmpfile();
    if (file == nullptr) {
        kestro::runtime::panic_static("no temporary file");
    }
    void* mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, ::fileno(file), 0);
    if (mapped == MAP_FAILED) {
        kestro::runtime::panic_static("mmap failed");
    }
    static_cast<volatile char*>(mapped)[0] = 1;
}

[[gnu::noinline]] void panics_through_noexcept() noexcept {
    kestro::runtime::panic_static("through noexcept");
}

}  // namespace

namespace a {
KESTRO_TEST(passes) {
    kestro::runtime::print("a passing test's output\n");
}
}  // namespace a

namespace b {
KESTRO_TEST(fails) {
    kestro::runtime::print("failing <output> & \"quotes\"\n");
    kestro::runtime::panic_static("expected failure");
}
}  // namespace b

namespace c {
KESTRO_TEST(ignored, KESTRO_IGNORE("not now")) {}
}  // namespace c

namespace d {
KESTRO_TEST(crashes) {
    if (std::getenv("CRASH_BED_WITH_SLOW") != nullptr) {
        for (int i = 0; i < 1000 && !slow_started.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    kestro::runtime::print("before the crash <&> \xff ]]>\n");
    const std::string_view how = kind();
    if (how == "segv") {
        *null_pointer = 1;
    } else if (how == "bus") {
        bus_error();
    } else if (how == "fpe") {
        kestro::runtime::print(std::to_string(7 / zero));
    } else if (how == "abort") {
        std::abort();
    } else if (how == "panic") {
        panics_through_noexcept();
    } else if (how == "overflow") {
        kestro::runtime::print(std::to_string(kestro::testing::recurse(nullptr, 0U)));
    }
}

KESTRO_TEST(slow) {
    slow_started.store(true);
    std::this_thread::sleep_for(std::chrono::seconds(10));
}
}  // namespace d

namespace e {
KESTRO_TEST(never_runs) {}
}  // namespace e

}  // namespace crashing_run
