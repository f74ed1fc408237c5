// The run loop: starts the selected test cases up to the thread count, collects their
// completions, and turns them into run events for the report.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "runner/test_case.hpp"
#include "runner/cli/options.hpp"
#include "runner/engine/outcome.hpp"
#include "runtime/io/io.hpp"

namespace kestro::runner {

using EventHandler = std::function<runtime::IoStatus(const RunEvent&)>;

// Knobs of the scheduler that only tests change.
struct SchedulerSettings {
    std::chrono::nanoseconds long_running_interval = std::chrono::seconds(60);
};

runtime::IoStatus run_test_cases(const RunOptions& options, std::vector<TestCase> tests,
                                 const EventHandler& on_event, SchedulerSettings settings = {});

}  // namespace kestro::runner
