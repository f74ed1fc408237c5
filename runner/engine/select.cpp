// Selection: name filters, skip filters, the expected-panic filter, the ignored mode, then this
// process's shard. The order of the test cases is never changed.
#include "runner/engine/select.hpp"

#include <algorithm>
#include <string_view>

namespace kestro::runner {
namespace {

// Byte-wise and case-sensitive: exact equality, or a substring anywhere in the name.
bool matches(std::string_view filter, std::string_view name, bool exact) {
    return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool any_matches(const std::vector<std::string>& filters, const TestCase& test, bool exact) {
    return std::ranges::any_of(
        filters, [&](const std::string& filter) { return matches(filter, test.name.text, exact); });
}

// Counting after every filter, so that the shards split exactly what one process would run,
// whatever the filters.
std::vector<TestCase> keep_shard(const ShardSpec& shard, std::vector<TestCase> tests) {
    std::vector<TestCase> kept;
    kept.reserve(tests.size() / shard.total + 1);
    for (std::size_t k = 0; k < tests.size(); ++k) {
        if (k % shard.total == shard.index) {
            kept.push_back(std::move(tests[k]));
        }
    }
    return kept;
}

}  // namespace

std::vector<TestCase> select_test_cases(const RunOptions& options, std::vector<TestCase> tests) {
    const bool exact = options.exact_match;
    if (!options.name_filters.empty()) {
        std::erase_if(tests, [&](const TestCase& test) {
            return !any_matches(options.name_filters, test, exact);
        });
    }
    if (!options.skip_filters.empty()) {
        std::erase_if(tests, [&](const TestCase& test) {
            return any_matches(options.skip_filters, test, exact);
        });
    }
    if (options.exclude_expected_panics) {
        std::erase_if(tests, [](const TestCase& test) {
            return test.panic_expectation.kind != PanicExpectation::Kind::No;
        });
    }
    switch (options.ignored_mode) {
        case IgnoredMode::Normal:
            break;
        case IgnoredMode::Only:
            std::erase_if(tests, [](const TestCase& test) { return !test.ignore; });
            [[fallthrough]];
        case IgnoredMode::Include:
            for (TestCase& test : tests) {
                test.ignore = false;
            }
            break;
    }
    if (options.shard) {
        return keep_shard(*options.shard, std::move(tests));
    }
    return tests;
}

}  // namespace kestro::runner
