// Starting one test case in this process: ignored ones complete at once, benchmarks are measured
// on the calling thread, everything else runs on a thread of its own.
#pragma once

#include <cstddef>
#include <optional>

#include "runner/test_case.hpp"
#include "runner/cli/options.hpp"
#include "runner/engine/completion.hpp"
#include "runner/engine/outcome.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"

namespace kestro::runner {

// Starts one test case; it sends exactly one completion (completion.hpp). Returns the thread it
// runs on, or nothing when it ran (or was ignored) on the calling thread.
std::optional<runtime::JoinHandle> start_test_case(const RunOptions& options, bool force_ignore,
                                                   std::size_t id, TestCase test_case,
                                                   CompletionSender sender);
// The same, capturing into `buffer`, which the caller may read while the test case runs.
std::optional<runtime::JoinHandle> start_test_case(const RunOptions& options, bool force_ignore,
                                                   std::size_t id, TestCase test_case,
                                                   CompletionSender sender,
                                                   runtime::OutputCapture buffer);
// Runs a test case (not a benchmark) to its end on the calling thread, as its own thread would.
void run_test_case_here(const RunOptions& options, std::size_t id, TestCase test_case,
                        CompletionSender sender);

}  // namespace kestro::runner
