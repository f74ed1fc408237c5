// The runner's test case: what it lists, selects, runs and reports, one per declared test (per
// row or type of a table), made from the declarations' constant data when main starts.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/declarations.hpp"

namespace kestro::runner {

struct CrashExpectation {
    bool expected = false;
    ProcessEnd end;
    std::string text;  // what the test's output must contain; empty: anything
};

struct TestName {
    std::string text;
    NameAlignment alignment = NameAlignment::Unpadded;
};

// One test case, owned; the runner works on copies of the table's entries.
struct TestCase {
    TestName name;
    bool ignore = false;
    std::optional<std::string> ignore_message;
    std::string source_path;
    std::size_t start_line = 0;
    std::size_t start_col = 0;
    std::size_t end_line = 0;
    std::size_t end_col = 0;
    PanicExpectation panic_expectation;
    CrashExpectation crash_expectation;
    bool expect_compile_failure = false;
    bool compile_only = false;
    TestKind kind = TestKind::Unit;
    TestFunction function;
    // Where the declaration is written, for reports made on the test's behalf (an exception that
    // escapes the body); line 0 for entries built without a declaration macro.
    std::source_location location{};
};

// "should panic", "should crash", "compile fail", "compile", or nothing (see the rules in
// entry.cpp).
std::optional<std::string_view> mode_label(const TestCase& test_case);

// The full name of a static entry (namespace path below the outermost namespace, then the name).
std::string static_test_name(const StaticTestCase& entry);

// Every registered entry as an owned TestCase, in ascending byte order of name. Two entries with
// the same name panic.
std::vector<TestCase> registered_test_table();

// Collects the arguments, copies the table and calls test_runner_main. An entry whose function
// is BenchmarkAsTest is refused with a panic.
void test_table_main(std::vector<TestCase> table);

}  // namespace kestro::runner
