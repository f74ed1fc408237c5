// Test cases that stress the runner: threads that outlive their test, and floods of captured
// output.
#include <unistd.h>

#include <string>

#include "kestro/declarations.hpp"
#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"

namespace fault_fixture {

namespace outlive {
// The printers keep writing into the test's capture after the test has completed; their
// handles are dropped, which detaches them.
KESTRO_TEST(threads_keep_printing) {
    for (int i = 0; i < 3; ++i) {
        auto started = kestro::runtime::spawn("printer", 0, [] {
            for (int j = 0; j < 100; ++j) {
                kestro::runtime::print("late line\n");
                usleep(1000);
            }
        });
        if (!started) {
            kestro::runtime::panic("could not start a printer");
        }
    }
}
// Runs after the printers in a serial run, while they still write.
KESTRO_TEST(unaffected_by_the_printers) {
    kestro::runtime::print("after the printers\n");
}
}  // namespace outlive

namespace flood {
constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::size_t chunks = 1600;  // 100 MiB

void write_flood() {
    std::string chunk(chunk_size, 'x');
    chunk.back() = '\n';
    for (std::size_t i = 0; i < chunks; ++i) {
        kestro::runtime::print(chunk);
    }
}

KESTRO_TEST(hundred_mib) {
    write_flood();
}
KESTRO_TEST(hundred_mib_then_fail) {
    write_flood();
    kestro::runtime::panic_static("failed after the flood");
}
}  // namespace flood

}  // namespace fault_fixture
