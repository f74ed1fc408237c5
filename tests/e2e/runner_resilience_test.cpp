// The runner's own reporting under stress: backtraces on the smallest stacks and from several
// threads at once, and a body that ends its thread.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The symbolising of a backtrace needs far more stack than the smallest one a test thread gets.
TEST(RunnerResilience, BacktraceOnTheSmallestStack) {
    const ProcessResult r = run_executable("runner_fixture", {"--exact", "fail::assert_eq"},
                                           {"KESTRO_BACKTRACE=1", "KESTRO_MIN_STACK=16384"});
    EXPECT_EQ(r.exit_status, 101) << r.err;
    EXPECT_EQ(r.err, "");
    const auto section = r.out.find("---- fail::assert_eq stdout ----\nabout to fail\n\nthread '");
    ASSERT_NE(section, std::string::npos) << r.out;
    const auto backtrace = r.out.find("stack backtrace:\n   0: ", section);
    ASSERT_NE(backtrace, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fixture/fail.cpp:", backtrace), std::string::npos) << r.out;
}

TEST(RunnerResilience, ConcurrentPanicsEachGetTheirBacktrace) {
    const ProcessResult r = run_executable(
        "resilience_fixture", {"--test-threads", "6", "together::"}, {"KESTRO_BACKTRACE=1"});
    EXPECT_EQ(r.exit_status, 101) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count_of(r.out, "panicked with the others\nstack backtrace:\n   0: "), 6u) << r.out;
    EXPECT_EQ(count_of(r.out, "   0: resilience_fixture::together::panic_with_the_others()\n"), 6u)
        << r.out;
    EXPECT_NE(r.out.find("test result: FAILED. 0 passed; 6 failed;"), std::string::npos) << r.out;
}

// pthread_exit unwinds the thread through the runner, which lets it pass: the test case fails
// with its output, and the run goes on.
TEST(RunnerResilience, BodyThatEndsItsThreadFailsAlone) {
    const ProcessResult r = run_executable(
        "resilience_fixture", {"--exact", "exits::pthread_exit_in_body", "memory::bystander"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("test exits::pthread_exit_in_body ... FAILED\n"), std::string::npos);
    EXPECT_NE(r.out.find("---- exits::pthread_exit_in_body stdout ----\nending the thread\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kestro::testing
