// The non-fatal checks that failed on this thread, which the runner reads when a test ends.
#pragma once

#include <cstddef>
#include <string>

namespace kestro::runtime {

// The payload a test's result carries when non-fatal checks failed in it: the test fails,
// whatever it returned and whether or not it panicked as expected.
struct FailedChecks {
    std::size_t count = 0;
};

// The count since the last call on this thread; resets it.
std::size_t take_failed_checks();

// "1 non-fatal check failed", "2 non-fatal checks failed".
std::string failed_checks_text(std::size_t count);

}  // namespace kestro::runtime
