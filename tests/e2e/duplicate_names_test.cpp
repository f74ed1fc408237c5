// Two declarations with one name stop the executable before anything runs, with an error that
// names the test and both declarations.
#include <gtest/gtest.h>

#include "tests/e2e/report_support.hpp"

namespace kestro::testing {
namespace {

TEST(DuplicateNames, NameTheTestAndBothDeclarations) {
    const std::string expected =
        "\nthread 'main' (N) panicked at tests/fault/duplicate_names/first.cpp:6:1:\n"
        "two test cases are named util::same:\n"
        "  tests/fault/duplicate_names/first.cpp:6:1\n"
        "  tests/fault/duplicate_names/second.cpp:5:1\n"
        "a test's name is the path of its namespace below the outermost one, then its "
        "identifier: rename one of them, or declare it in another namespace\n"
        "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--list"},
          std::vector<std::string>{"unique"}}) {
        const ProcessResult r = run_executable("duplicate_names_fixture", args);
        EXPECT_EQ(r.exit_status, 101);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(normalize_report(r.err), expected);
    }
}

}  // namespace
}  // namespace kestro::testing
