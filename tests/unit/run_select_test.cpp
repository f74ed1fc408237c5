/*
 * Runs select_test_cases over a small table of named test cases and compares what comes back with
 * the expected names and ignore flags. Each row of the first test fills a RunOptions with filters,
 * skips and modes, and names_of reduces the result to two parallel lists, so membership, order and
 * the ignore flag are all checked. The second test uses names with raw UTF-8 bytes to show at
 * which level the matching works. No test body is run here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/engine/select.hpp"

namespace kestro::runner {
namespace {

// Sets just the fields that selection is tested on. With the defaults the test case is neither
// ignored nor expected to panic, so a row in the table names only what differs.
TestCase named(std::string name, bool ignore = false,
               PanicExpectation::Kind panic = PanicExpectation::Kind::No) {
    TestCase test;
    test.name.text = std::move(name);
    test.ignore = ignore;
    test.panic_expectation.kind = panic;
    return test;
}

// Deliberately not in byte order, so that a sorting selection shows.
std::vector<TestCase> table() {
    using K = PanicExpectation::Kind;
    // The names overlap on purpose: two differ only in case, and fs::read is also the start of
    // fs::read_all, which tells exact from substring matching. Both kinds of expected panic occur,
    // so excluding expected panics has to drop each of them.
    return {
        named("net::connect"),    named("fs::Read", false, K::Yes),
        named("fs::read", true),  named("fs::read_all", false, K::YesWithMessage),
        named("net::slow", true),
    };
}

struct Names {
    std::vector<std::string> names;
    std::vector<bool> ignore;
};

// Entry i of both lists comes from the same test case, so the order of the selection is kept in
// each.
Names names_of(const std::vector<TestCase>& tests) {
    Names out;
    for (const TestCase& test : tests) {
        out.names.push_back(test.name.text);
        out.ignore.push_back(test.ignore);
    }
    return out;
}

struct SelectionCase {
    // Printed with a mismatch, because the loop goes on to the next row after a failure.
    const char* label;
    std::vector<std::string> filters;
    std::vector<std::string> skips;
    bool exact;
    bool exclude_panics;
    IgnoredMode mode;
    std::vector<std::string> names;
    std::vector<bool> ignore;
};

TEST(SelectTestCases, FollowsFiltersSkipsPanicsAndIgnoredModeInOrder) {
    using M = IgnoredMode;
    // A traced row: in "skip applies after filters", the filter "fs" leaves fs::Read, fs::read and
    // fs::read_all, then the skip "all" removes the last. In the final row "net" leaves two names
    // and the skip removes net::slow, the only ignored one of them, so mode Only has nothing left
    // to keep.
    const SelectionCase cases[] = {
        {"no filter keeps all, in order",
         {},
         {},
         false,
         false,
         M::Normal,
         {"net::connect", "fs::Read", "fs::read", "fs::read_all", "net::slow"},
         {false, false, true, false, true}},
        {"substring anywhere",
         {"read"},
         {},
         false,
         false,
         M::Normal,
         {"fs::read", "fs::read_all"},
         {true, false}},
        {"case-sensitive", {"Read"}, {}, false, false, M::Normal, {"fs::Read"}, {false}},
        {"any of several filters",
         {"connect", "slow"},
         {},
         false,
         false,
         M::Normal,
         {"net::connect", "net::slow"},
         {false, true}},
        {"exact needs the whole name",
         {"fs::read"},
         {},
         true,
         false,
         M::Normal,
         {"fs::read"},
         {true}},
        {"exact part of a name matches nothing", {"read"}, {}, true, false, M::Normal, {}, {}},
        {"empty filter is a substring of every name",
         {""},
         {},
         false,
         false,
         M::Normal,
         {"net::connect", "fs::Read", "fs::read", "fs::read_all", "net::slow"},
         {false, false, true, false, true}},
        {"skip by substring",
         {},
         {"fs::"},
         false,
         false,
         M::Normal,
         {"net::connect", "net::slow"},
         {false, true}},
        {"skip follows exact",
         {},
         {"fs::read"},
         true,
         false,
         M::Normal,
         {"net::connect", "fs::Read", "fs::read_all", "net::slow"},
         {false, false, false, true}},
        {"skip applies after filters",
         {"fs"},
         {"all"},
         false,
         false,
         M::Normal,
         {"fs::Read", "fs::read"},
         {false, true}},
        {"expected panics excluded",
         {},
         {},
         false,
         true,
         M::Normal,
         {"net::connect", "fs::read", "net::slow"},
         {false, true, true}},
        {"include clears ignore",
         {"fs"},
         {},
         false,
         false,
         M::Include,
         {"fs::Read", "fs::read", "fs::read_all"},
         {false, false, false}},
        {"only keeps ignored and clears it",
         {},
         {},
         false,
         false,
         M::Only,
         {"fs::read", "net::slow"},
         {false, false}},
        {"only after the filters", {"net"}, {"slow"}, false, false, M::Only, {}, {}},
    };
    for (const SelectionCase& c : cases) {
        // Built anew for each row, so no filter or mode carries over from the row before.
        RunOptions options;
        options.name_filters = c.filters;
        options.skip_filters = c.skips;
        options.exact_match = c.exact;
        options.exclude_expected_panics = c.exclude_panics;
        options.ignored_mode = c.mode;
        const Names got = names_of(select_test_cases(options, table()));
        EXPECT_EQ(got.names, c.names) << c.label;
        // Checked apart from the names because Include and Only also change the flag: fs::read is
        // ignored in the table but comes back with false.
        EXPECT_EQ(got.ignore, c.ignore) << c.label;
    }
}

TEST(SelectTestCases, MatchesBytesNotCharacters) {
    RunOptions options;
    options.name_filters = {"\xc3"};  // the first byte of a two-byte UTF-8 sequence
    std::vector<TestCase> tests = {named("weird::\xc3\xbc"), named("weird::u")};
    // The lone byte 0xc3 is no complete character, yet it is found at offset 7 of the first name.
    // The second name holds no such byte and is dropped.
    EXPECT_EQ(names_of(select_test_cases(options, tests)).names,
              std::vector<std::string>{"weird::\xc3\xbc"});
}

}  // namespace
}  // namespace kestro::runner
