// Tests that expect their process to crash: each way of ending, with and without an expected
// text, and each way of getting it wrong.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "kestro/kestro.hpp"

namespace bed::crashes {

[[noreturn]] void fail_hard(const char* why) {
    std::fprintf(stderr, "fatal: %s\n", why);
    std::abort();
}

KESTRO_TEST(any_crash, KESTRO_SHOULD_CRASH) {
    fail_hard("corrupt index");
}
KESTRO_TEST(aborts_with_text, KESTRO_SHOULD_CRASH(kestro::by_signal(SIGABRT), "corrupt index")) {
    fail_hard("corrupt index");
}
KESTRO_TEST(text_only, KESTRO_SHOULD_CRASH("corrupt")) {
    fail_hard("corrupt index");
}
KESTRO_TEST(exits_with_status, KESTRO_SHOULD_CRASH(kestro::with_exit_status(3))) {
    std::exit(3);
}
// A signal that no sanitizer takes over (they turn a segmentation fault into an exit).
KESTRO_TEST(killed_by_sigusr1, KESTRO_SHOULD_CRASH(kestro::by_signal(SIGUSR1))) {
    std::raise(SIGUSR1);
}

// Failing: no crash, a panic instead, another signal, another status, another text.
KESTRO_TEST(returns, KESTRO_SHOULD_CRASH) {}
KESTRO_TEST(panics, KESTRO_SHOULD_CRASH) {
    kestro::runtime::panic("not a crash");
}
KESTRO_TEST(wrong_signal, KESTRO_SHOULD_CRASH(kestro::by_signal(SIGSEGV))) {
    fail_hard("corrupt index");
}
KESTRO_TEST(wrong_status, KESTRO_SHOULD_CRASH(kestro::with_exit_status(3))) {
    std::exit(4);
}
KESTRO_TEST(wrong_text, KESTRO_SHOULD_CRASH(kestro::by_signal(SIGABRT), "bad header")) {
    fail_hard("corrupt index");
}
KESTRO_TEST(exits_cleanly, KESTRO_SHOULD_CRASH) {
    std::exit(0);
}

// Skipped before crashing: ignored, as any skipped test.
KESTRO_TEST(skips, KESTRO_SHOULD_CRASH) {
    KESTRO_SKIP("no crash today");
}

// A test beside them that runs on a thread of this process.
KESTRO_TEST(plain) {}

}  // namespace bed::crashes
