// kestro::gtest_main end to end: GoogleTest tests listed under GoogleTest's names, each run in a
// process of its own with GoogleTest's failure text as its output, skips and disabled tests
// ignored, GoogleTest's settings translated or refused.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/report_support.hpp"

namespace kestro::testing {
namespace {

// Runs the gtest_bed executable as a child process and checks its exit status and output. The
// bed's 15 tests are first listed, then run in full with the console report and again in parallel
// as JUnit, where only the totals and one failure text are searched for. A table of arguments and
// environment variables then covers GoogleTest's own settings, which are either translated into a
// selection of tests or refused with an error. The totals and the order of names depend on the
// bed, so adding a test there changes several expectations here.
const std::string source = "tests/fault/gtest_bed.cpp";

// GoogleTest's positions have no column.
std::string at(std::string_view needle) {
    return source_position(source, needle);
}

// Both vectors are taken by value and moved on, so the table's cases can pass their const members
// and keep them unchanged for later use.
ProcessResult run_bed(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return run_executable("gtest_bed", std::move(args), std::move(env));
}

TEST(GtestMain, ListsGoogleTestNamesInRegistrationOrder) {
    const ProcessResult r = run_bed({"--list"});
    EXPECT_EQ(r.exit_status, 0);
    // Listing succeeds although five of these tests fail when run. The disabled test and each
    // typed or parameterised instance count as tests of their own, which makes 15.
    EXPECT_EQ(r.out,
              "Passing.Simple: test\nPassing.GlobalEnvironmentIsSetUp: test\n"
              "Failing.NonFatalTwice: test\nFailing.FatalStops: test\nSkipping.Skipped: test\n"
              "Skipping.DISABLED_Off: test\nEnding.Exits: test\nSuiteState.First: test\n"
              "SuiteState.Second: test\nBrokenSuite.Body: test\nTyped/0.DefaultIsZero: test\n"
              "Typed/1.DefaultIsZero: test\nDeath.BothStyles: test\nPrefix/Param.Positive/0: test\n"
              "Prefix/Param.Positive/1: test\n\n15 tests, 0 benchmarks\n");
}

// Every test in a process of its own: the suite's and the environment's set-ups run in each, a
// fatal failure ends its test only, exit() fails its test only, death tests of both styles work.
TEST(GtestMain, PrettyReportOfEveryKind) {
    // With one test thread the tests report in registration order, so the whole text can be
    // compared.
    const ProcessResult r = run_bed({"--test-threads", "1"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    // The sections with failure text follow the order of the run, while the closing list of names
    // is sorted, so BrokenSuite.Body comes third from last above but first below. The closing
    // error counts failures only: BrokenSuite.Body also shows a Skipped entry, yet has 1 failure.
    // Ending.Exits has no such count, because its process ended with status 3 before reporting an
    // outcome; the note takes its place. The totals are 8 + 5 + 2 = 15.
    const std::string expected =
        "\nrunning 15 tests\n"
        "test Passing.Simple ... ok\n"
        "test Passing.GlobalEnvironmentIsSetUp ... ok\n"
        "test Failing.NonFatalTwice ... FAILED\n"
        "test Failing.FatalStops ... FAILED\n"
        "test Skipping.Skipped ... ignored, not today\n"
        "test Skipping.DISABLED_Off ... ignored\n"
        "test Ending.Exits ... FAILED\n"
        "test SuiteState.First ... ok\n"
        "test SuiteState.Second ... ok\n"
        "test BrokenSuite.Body ... FAILED\n"
        "test Typed/0.DefaultIsZero ... ok\n"
        "test Typed/1.DefaultIsZero ... ok\n"
        "test Death.BothStyles ... ok\n"
        "test Prefix/Param.Positive/0 ... ok\n"
        "test Prefix/Param.Positive/1 ... FAILED\n"
        "\nfailures:\n\n"
        "---- Failing.NonFatalTwice stdout ----\n" +
        at("EXPECT_EQ(1 + 1, 3)") +
        ": Failure\nExpected equality of these values:\n  1 + 1\n    Which is: 2\n  3\n" +
        at("EXPECT_TRUE(false)") +
        ": Failure\nValue of: false\n  Actual: false\nExpected: true\na note\n"
        "went on\nError: 2 GoogleTest failures\n\n"
        "---- Failing.FatalStops stdout ----\n" +
        at("ASSERT_EQ(2, 3)") +
        ": Failure\nExpected equality of these values:\n  2\n  3\n"
        "Error: 1 GoogleTest failure\n\n"
        "---- Ending.Exits stdout ----\n"
        "note: test process exited with status 3 before reporting an outcome\n"
        "---- BrokenSuite.Body stdout ----\n" +
        at("ADD_FAILURE()") + ": Failure\nFailed\nthe suite's set-up failed\n" +
        at("TEST_F(BrokenSuite, Body)") +
        ": Skipped\n\nError: 1 GoogleTest failure\n\n"
        "---- Prefix/Param.Positive/1 stdout ----\n" +
        at("EXPECT_GT(GetParam(), 0)") +
        ": Failure\nExpected: (GetParam()) > (0), actual: -2 vs 0\n"
        "Error: 1 GoogleTest failure\n\n"
        "\nfailures:\n"
        "    BrokenSuite.Body\n    Ending.Exits\n    Failing.FatalStops\n"
        "    Failing.NonFatalTwice\n    Prefix/Param.Positive/1\n"
        "\ntest result: FAILED. 8 passed; 5 failed; 2 ignored; 0 measured; 0 filtered out; "
        "finished in 0.00s\n\n";
    EXPECT_EQ(normalize_report(r.out), expected);
}

// In parallel, and in the machine formats: the same outcomes, the failure text in the report.
TEST(GtestMain, ParallelRunWithJunitReport) {
    // The run passes -Z unstable-options and also sets KESTRO_UNSTABLE_OPTIONS=1 to use the junit
    // format.
    const ProcessResult r =
        run_bed({"-Z", "unstable-options", "--test-threads", "4", "--format", "junit"},
                {"KESTRO_UNSTABLE_OPTIONS=1"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_NE(r.out.find("tests=\"15\""), std::string::npos) << r.out;
    // The output is searched without normalising it, since none of the parts looked for holds a
    // time or a thread id.
    EXPECT_NE(r.out.find(at("ASSERT_EQ(2, 3)") + ": Failure"), std::string::npos) << r.out;
    // The same five failures as in the console report, so the test that calls exit() counts as a
    // failure here too.
    EXPECT_NE(r.out.find("failures=\"5\""), std::string::npos) << r.out;
}

// One run of the bed and what it must give. A refused setting and a run with failed tests both end
// with status 101, so the error text is what tells them apart.
struct SettingCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exit_status;
    // An empty string is found in any output, so the refused cases, which leave it empty, check
    // nothing about standard output.
    std::string out_part;  // held by standard output
    // Compared for equality, so an empty string requires that nothing was written there.
    std::string err;       // the whole of standard error
};

class GtestSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(GtestSettings, TranslatedOrRefused) {
    const SettingCase& c = GetParam();
    const ProcessResult r = run_bed(c.args, c.env);
    EXPECT_EQ(r.exit_status, c.exit_status);
    // The search uses the normalised report, but a failure prints the raw one, which keeps the
    // real times and ids.
    EXPECT_NE(normalize_report(r.out).find(c.out_part), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.err);
}

// In GTEST_FILTER a colon separates patterns and those after the dash are excluded. "whole_names"
// picks two tests and takes one back: 1 runs, 14 are filtered out. "substrings" matches three
// names containing Suite and drops BrokenSuite.Body: 2 run, 13 are filtered out. Passing.* is
// neither a whole name nor *TEXT*, so it is refused. Shard 0 of 2 holds 8 of the 15 tests, 4 + 3 +
// 1, and leaves 7 filtered out. GTEST_TOTAL_SHARDS is accepted there beside Bazel's variables, but
// refused when set alone.
INSTANTIATE_TEST_SUITE_P(
    Table, GtestSettings,
    ::testing::Values(
        SettingCase{"whole_names",
                    {},
                    {"GTEST_FILTER=Passing.Simple:Skipping.Skipped-Skipping.Skipped"},
                    0,
                    "\nrunning 1 test\ntest Passing.Simple ... ok\n\ntest result: ok. 1 passed; 0 "
                    "failed; 0 ignored; 0 measured; 14 filtered out",
                    ""},
        SettingCase{"substrings",
                    {},
                    {"GTEST_FILTER=*Suite*-*Broken*"},
                    0,
                    "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 13 filtered out",
                    ""},
        SettingCase{"disabled_included",
                    {"Skipping.", "--test-threads", "1"},
                    {"GTEST_ALSO_RUN_DISABLED_TESTS=1"},
                    101,
                    "test Skipping.DISABLED_Off ... FAILED\n",
                    ""},
        // Bazel sets GoogleTest's shard variables to its own: the shard is kestro's, and
        // GoogleTest, in each test's process, runs that test (a failing one fails).
        SettingCase{
            "bazel_shard",
            {},
            {"TEST_TOTAL_SHARDS=2", "TEST_SHARD_INDEX=0", "GTEST_TOTAL_SHARDS=2",
             "GTEST_SHARD_INDEX=0"},
            101,
            "test result: FAILED. 4 passed; 3 failed; 1 ignored; 0 measured; 7 filtered out",
            ""},
        SettingCase{"wildcards",
                    {},
                    {"GTEST_FILTER=Passing.*"},
                    101,
                    "",
                    "error: GTEST_FILTER pattern `Passing.*` has wildcards kestro's filters do not "
                    "have: kestro matches whole names with --exact, or parts of names (`*TEXT*`); "
                    "give FILTER arguments on the command line\n"},
        SettingCase{"filters_twice",
                    {"Passing"},
                    {"GTEST_FILTER=Passing.Simple"},
                    101,
                    "",
                    "error: GTEST_FILTER is set and the command line has filters: give the filters "
                    "one way\n"},
        SettingCase{"shuffle",
                    {},
                    {"GTEST_SHUFFLE=1"},
                    101,
                    "",
                    "error: GTEST_SHUFFLE is GoogleTest's setting; kestro runs these tests: use "
                    "--shuffle (with -Z unstable-options) or KESTRO_TEST_SHUFFLE\n"},
        SettingCase{"shards_of_its_own",
                    {},
                    {"GTEST_TOTAL_SHARDS=3"},
                    101,
                    "",
                    "error: GTEST_TOTAL_SHARDS is GoogleTest's setting; kestro runs these tests: "
                    "use KESTRO_TEST_TOTAL_SHARDS\n"},
        SettingCase{"repeat",
                    {},
                    {"GTEST_REPEAT=2"},
                    101,
                    "",
                    "error: GTEST_REPEAT is GoogleTest's setting; kestro runs these tests and has "
                    "no counterpart of it (run the executable again)\n"},
        SettingCase{"unknown",
                    {},
                    {"GTEST_SOMETHING=1"},
                    101,
                    "",
                    "error: GTEST_SOMETHING is GoogleTest's setting; kestro runs these tests and "
                    "has no counterpart of it\n"},
        SettingCase{"flag",
                    {"--gtest_filter=Passing.*"},
                    {},
                    101,
                    "",
                    "error: --gtest_filter is GoogleTest's setting; kestro runs these tests: use "
                    "FILTER arguments with --exact, and --skip FILTER\n"},
        SettingCase{"list_flag",
                    {"--gtest_list_tests"},
                    {},
                    101,
                    "",
                    "error: --gtest_list_tests is GoogleTest's setting; kestro runs these tests: "
                    "use --list\n"}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return info.param.label; });

}  // namespace
}  // namespace kestro::testing
