// Starting one test case in this process: ignored ones complete at once, benchmarks are measured
// on the calling thread, everything else runs on a thread of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "runner/cli/options.hpp"
#include "runner/engine/completion.hpp"
#include "runner/engine/outcome.hpp"
#include "runner/engine/start_gate.hpp"
#include "runner/test_case.hpp"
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
// A thread made ahead for a test case that runs on a thread (not ignored, not a benchmark): it
// waits at `gate` until started, then runs the test case as start_test_case's thread would;
// released, it ends without running anything or sending a completion. Nothing when the system
// refused the thread.
std::optional<runtime::JoinHandle> spawn_waiting_test_thread(const RunOptions& options,
                                                             std::size_t id, TestCase test_case,
                                                             CompletionSender sender,
                                                             runtime::OutputCapture buffer,
                                                             std::shared_ptr<StartGate> gate);
// Runs a test case (not a benchmark) to its end on the calling thread, as its own thread would.
void run_test_case_here(const RunOptions& options, std::size_t id, TestCase test_case,
                        CompletionSender sender);

}  // namespace kestro::runner
