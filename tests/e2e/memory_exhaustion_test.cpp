// Test threads that run out of memory: the preloaded allocator refuses the n-th allocation (or
// every one from the n-th on) of the thread named after one test case, for n = 1, 2, … until a run
// refuses none, so every allocation on the test case's path fails once. Every run must end with
// the whole report, the test case may fail, and it is the only casualty; a failure it did not ask
// for says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

struct Path {
    const char* test;
    bool fails_anyway;  // fails without any refused allocation
    // Allocates on its thread at all: a test that passes and prints nothing costs its thread no
    // allocation (its stack's bounds are known without asking the C library, which allocates).
    bool allocates = true;
};

const Path paths[] = {
    {"memory::passes", false, false}, {"memory::prints", false}, {"memory::panics", true},
    {"memory::returns_error", true},  {"memory::throws", true},  {"memory::expects_panic", false},
    {"memory::spawns", false},
};

struct RefusingRun {
    ProcessResult result;
    bool refused = false;  // an allocation was refused
};

RefusingRun run_refusing(const std::string& test, unsigned nth, bool onward) {
    const std::string hit_file =
        "/tmp/kestro-refused-" + std::to_string(getpid()) + "-" + std::to_string(nth);
    unlink(hit_file.c_str());
    ProcessSpec process;
    // A hang would fail here, not stall the suite.
    process.argv = {
        "/usr/bin/timeout", "-s", "KILL", "20", build_path("resilience_fixture"), "--exact", test,
        "memory::bystander"};
    process.env = clean_environment();
    process.env.insert(process.env.end(),
                       {std::string("LD_PRELOAD=") + KESTRO_FAILING_ALLOCATOR,
                        "FAILING_ALLOCATOR_THREAD=" + test.substr(0, 15),
                        "FAILING_ALLOCATOR_NTH=" + std::to_string(nth),
                        std::string("FAILING_ALLOCATOR_ONWARD=") + (onward ? "1" : "0"),
                        "FAILING_ALLOCATOR_HIT=" + hit_file});
    RefusingRun run;
    run.result = run_process(process);
    run.refused = unlink(hit_file.c_str()) == 0;
    return run;
}

// The word after "test {name}[ - should panic] ... " in the report; empty when there is no such
// line or more than one.
std::string result_word(const std::string& out, const std::string& test) {
    std::string word;
    int lines = 0;
    for (std::size_t at = out.find("test " + test + " "); at != std::string::npos;
         at = out.find("test " + test + " ", at + 1)) {
        const std::size_t dots = out.find(" ... ", at);
        const std::size_t end = out.find('\n', at);
        if (dots == std::string::npos || end == std::string::npos || dots > end) {
            continue;
        }
        word = out.substr(dots + 5, end - dots - 5);
        ++lines;
    }
    return lines == 1 ? word : std::string();
}

void expect_only_casualty(const Path& path, const RefusingRun& run, const std::string& label) {
    const ProcessResult& r = run.result;
    const std::string test = path.test;
    ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 101)
        << label << ": status " << r.exit_status << "\n"
        << r.out << r.err;
    EXPECT_NE(r.out.find("test memory::bystander ... ok\n"), std::string::npos) << label << r.out;
    const std::string result = result_word(r.out, test);
    const bool failed = result == "FAILED";
    const bool passed = result == "ok";
    ASSERT_TRUE(failed != passed) << label << r.out;
    EXPECT_NE(r.out.find(failed ? "test result: FAILED. 1 passed; 1 failed; 0 ignored"
                                : "test result: ok. 2 passed; 0 failed; 0 ignored"),
              std::string::npos)
        << label << r.out;
    EXPECT_EQ(r.exit_status, failed ? 101 : 0) << label;
    if (failed && !path.fails_anyway) {
        // The report says why: the runner's note, or the panic of the thread that ran out.
        const bool reason = r.out.find("the runner ran out of memory while running this test") !=
                                std::string::npos ||
                            (r.out + r.err).find("thread '" + test + "' (") != std::string::npos;
        EXPECT_TRUE(reason) << label << r.out << r.err;
    }
}

TEST(MemoryExhaustion, EveryRefusedAllocationOnATestThreadFailsThatTestAlone) {
    if (std::string(KESTRO_FAILING_ALLOCATOR).empty()) {
        GTEST_SKIP() << "the sanitizers own the allocator: no failing allocator can be preloaded";
    }
    for (const Path& path : paths) {
        for (const bool onward : {false, true}) {
            unsigned nth = 1;
            for (;; ++nth) {
                const std::string label = std::string(path.test) +
                                          (onward ? ", every allocation from " : ", allocation ") +
                                          std::to_string(nth);
                const RefusingRun run = run_refusing(path.test, nth, onward);
                expect_only_casualty(path, run, label);
                if (!run.refused || nth == 200) {
                    break;
                }
            }
            // A path that allocates at all had something refused before the loop ended.
            if (path.allocates) {
                EXPECT_GT(nth, 1u) << path.test;
            } else {
                EXPECT_EQ(nth, 1u) << path.test;
            }
            EXPECT_LT(nth, 200u) << path.test;
        }
    }
}

}  // namespace
}  // namespace kestro::testing
