// Sharding splits the selection after every filter: the k-th selected test case belongs to shard
// k mod N, so the shards together hold each selected test case exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runner/engine/select.hpp"

namespace kestro::runner {
namespace {

// Leaves all fields but the name at their defaults, so only the name and the position can decide
// which shard gets a test case.
std::vector<TestCase> table_of(const std::vector<std::string>& names) {
    std::vector<TestCase> tests;
    for (const std::string& name : names) {
        TestCase test;
        test.name.text = name;
        tests.push_back(std::move(test));
    }
    return tests;
}

// Keeps the order in which select_test_cases returns the test cases, which the fixed rows below
// compare directly.
std::vector<std::string> selected_names(const RunOptions& options,
                                        const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const TestCase& test : select_test_cases(options, table_of(names))) {
        out.push_back(test.name.text);
    }
    return out;
}

// The two groups alternate, so a filter on one of them changes the positions that sharding counts:
// a::2 is at index 2 in the whole list but at index 1 after the filter "a::".
const std::vector<std::string> names{"a::1", "b::1", "a::2", "b::2", "a::3", "b::3", "a::4"};

struct ShardCase {
    const char* label;
    std::vector<std::string> filters;
    ShardSpec shard;
    std::vector<std::string> expected;
};

TEST(Sharding, KeepsEveryNthSelectedTestCase) {
    // ShardSpec holds the zero-based index, then the total. For {1, 2} with the filter "a::", the
    // selection is a::1, a::2, a::3, a::4, and indexes 1 and 3 give a::2 and a::4. For {3, 4}
    // three names are selected, so index 3 does not exist and the shard is empty.
    const ShardCase cases[] = {
        {"first of three", {}, {0, 3}, {"a::1", "b::2", "a::4"}},
        {"last of three", {}, {2, 3}, {"a::2", "b::3"}},
        {"counted after the filter", {"a::"}, {1, 2}, {"a::2", "a::4"}},
        {"one shard keeps all", {"b::"}, {0, 1}, {"b::1", "b::2", "b::3"}},
        {"more shards than tests: empty shard", {"b::"}, {3, 4}, {}},
    };
    for (const ShardCase& c : cases) {
        RunOptions options;
        options.name_filters = c.filters;
        options.shard = c.shard;
        EXPECT_EQ(selected_names(options, names), c.expected) << c.label;
    }
}

TEST(Sharding, ShardsTogetherHoldTheSelectionOnce) {
    // The skip leaves six names. The totals include divisors of six, five, which gives shards of
    // unequal size, and eight, which leaves two shards empty.
    for (const std::size_t total : {1U, 2U, 3U, 5U, 8U}) {
        RunOptions whole;
        whole.skip_filters = {"b::2"};
        std::vector<std::string> expected = selected_names(whole, names);
        std::vector<std::string> united;
        for (std::size_t index = 0; index < total; ++index) {
            // Copies the skip filter too, so each shard is cut from the same selection as the
            // whole.
            RunOptions part = whole;
            part.shard = ShardSpec{index, total};
            for (std::string& name : selected_names(part, names)) {
                united.push_back(std::move(name));
            }
        }
        // The shards are joined one after another, so for two shards the indexes come as 0, 2, 4,
        // 1, 3, 5. Sorting removes that difference but keeps duplicates, so a name held by two
        // shards still fails the comparison.
        std::ranges::sort(united);
        std::ranges::sort(expected);
        EXPECT_EQ(united, expected) << total << " shards";
    }
}

}  // namespace
}  // namespace kestro::runner
