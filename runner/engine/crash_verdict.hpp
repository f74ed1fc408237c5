// The outcome of a KESTRO_SHOULD_CRASH test, which always runs in a process of its own: decided
// from how that process ended (its wait status) and what it wrote, not from a report of its own.
#pragma once

#include <string_view>

#include "runner/test_case.hpp"
#include "runner/engine/completion_wire.hpp"
#include "runner/engine/outcome.hpp"

namespace kestro::runner {

// Passes when the process ended without a report, the way the expectation names (any signal or
// non-zero exit status; one signal; one exit status), with the expected text in its output.
// A test that skipped itself stays ignored; one that reported any other outcome did not crash.
TestOutcome crash_verdict(const TestCase& test_case, const wire::OutcomeRecords& records,
                          std::string_view output);

// "killed by signal 6 (SIGABRT)", "exited with status 3".
std::string describe_process_end(int wait_status);

}  // namespace kestro::runner
