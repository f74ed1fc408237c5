// Selecting the test cases of a run: filters, --exact, --skip, ignored and benchmark switches,
// and the shard of this process.
#pragma once

#include <vector>

#include "runner/test_case.hpp"
#include "runner/cli/options.hpp"

namespace kestro::runner {

std::vector<TestCase> select_test_cases(const RunOptions& options, std::vector<TestCase> tests);

}  // namespace kestro::runner
