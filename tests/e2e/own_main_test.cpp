// A main of its own around kestro::run_tests: the code after the call runs, for a passing and a
// failing run, and the main's own return value is the process's exit status.
#include <gtest/gtest.h>

#include "tests/e2e/report_support.hpp"

namespace kestro::testing {
namespace {

const std::string set_up = "set up before run_tests\n";

TEST(OwnMain, RunsOnAfterRunTestsReturns) {
    const ProcessResult passing = run_executable("own_main_fixture", {"passes"});
    EXPECT_EQ(passing.exit_status, 0);
    EXPECT_EQ(passing.err, "");
    EXPECT_EQ(normalize_report(passing.out),
              set_up +
                  "\nrunning 1 test\n"
                  "test own_main::passes ... ok\n"
                  "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 1 filtered out; "
                  "finished in 0.00s\n\n"
                  "torn down after run_tests returned 0\n");

    const ProcessResult failing = run_executable("own_main_fixture", {"fails"});
    EXPECT_EQ(failing.exit_status, 7);
    EXPECT_EQ(failing.err, "");
    EXPECT_TRUE(normalize_report(failing.out)
                    .ends_with("\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; "
                               "1 filtered out; finished in 0.00s\n\n"
                               "torn down after run_tests returned 101\n"))
        << failing.out;
}

// A run that cannot start returns too, after its error.
TEST(OwnMain, ARefusedCommandLineReturns) {
    const ProcessResult r = run_executable("own_main_fixture", {"--bogus"});
    EXPECT_EQ(r.exit_status, 7);
    EXPECT_EQ(r.err, "error: Unrecognized option: 'bogus'\n");
    EXPECT_EQ(r.out, set_up + "torn down after run_tests returned 101\n");
}

}  // namespace
}  // namespace kestro::testing
