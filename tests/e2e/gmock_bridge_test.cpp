// kestro::gmock end to end: GoogleMock's failures inside kestro tests fail the test they happen
// in, with GoogleMock's explanation at GoogleMock's position, on threads and in child processes
// alike, and nothing of GoogleTest's reporter is printed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/report_support.hpp"

namespace kestro::testing {
namespace {

// Runs the gmock_bed executable as a child process and compares its output with the text expected.
// One test compares the whole console report of a single-threaded run; the other runs eight
// failing tests at once, under two isolation settings, and searches the JSON output for one
// complete event per test. Expected positions are looked up from a piece of the bed's source text
// instead of being written out, so each piece used here has to stay in step with the bed.
const std::string source = "tests/fault/gmock_bed.cpp";

// A column is asked for only with KESTRO_ASSERT_THAT and KESTRO_EXPECT_THAT; positions that come
// from GoogleMock's own macros are compared without one.
std::string at(std::string_view needle, bool column = false) {
    return source_position(source, needle, column);
}

// Takes the name of the failing thread, which need not be the test's: the spawned thread's failure
// says 'helper' under its test's heading. The literal (N) stands for a thread id, so the text is
// compared only with normalised output.
std::string check_failed(const std::string& thread, const std::string& position) {
    return "\nthread '" + thread + "' (N) check failed at " + position + ":\n";
}

TEST(GmockBridge, EveryKindOfFailure) {
    // One test thread keeps the result lines and failure sections in a fixed order, which
    // comparing the whole text needs. The mocks:: filter leaves out the eight many:: tests, hence
    // "8 filtered out" below.
    const ProcessResult r = run_executable("gmock_bed", {"mocks::", "--test-threads", "1"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    // "went on" follows both EXPECT_THAT failures but neither assertion's, which shows that an
    // assertion ends the test body. GoogleMock's ASSERT_THAT is still reported as a failed check,
    // while KESTRO_ASSERT_THAT panics. An uninteresting call has no expectation to point at, so
    // its position is "unknown file". An unmet expectation is found when the mock is destroyed, so
    // its text comes after the line printed just before.
    const std::string expected =
        "\nrunning 9 tests\n"
        "test mocks::gmock_assert_that ... FAILED\n"
        "test mocks::gmock_expect_that ... FAILED\n"
        "test mocks::gtest_skip ... ignored, not here\n"
        "test mocks::kestro_assert_that ... FAILED\n"
        "test mocks::kestro_expect_that ... FAILED\n"
        "test mocks::satisfied ... ok\n"
        "test mocks::unexpected_call ... FAILED\n"
        "test mocks::unexpected_call_on_a_spawned_thread ... FAILED\n"
        "test mocks::unmet_expectation ... FAILED\n"
        "\nfailures:\n\n"
        "---- mocks::gmock_assert_that stdout ----\n" +
        check_failed("mocks::gmock_assert_that", at("ASSERT_THAT(\"abc\"")) +
        "Value of: \"abc\"\nExpected: has substring \"x\"\n  Actual: \"abc\" (of type char [4])\n"
        "Error: 1 non-fatal check failed\n\n"
        "---- mocks::gmock_expect_that stdout ----\n" +
        check_failed("mocks::gmock_expect_that", at("EXPECT_THAT(41")) +
        "Value of: 41\nExpected: is equal to 42\n  Actual: 41 (of type int)\nwent on\n"
        "Error: 1 non-fatal check failed\n\n"
        "---- mocks::kestro_assert_that stdout ----\n"
        "\nthread 'mocks::kestro_assert_that' (N) panicked at " +
        at("KESTRO_ASSERT_THAT(", true) +
        ":\nValue of: std::string(\"hello\")\nExpected: starts with \"j\"\n  Actual: \"hello\"\n"
        "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n\n"
        "---- mocks::kestro_expect_that stdout ----\n" +
        check_failed("mocks::kestro_expect_that",
                     at("KESTRO_EXPECT_THAT(values, ::testing::E", true)) +
        "Value of: values\nExpected: has 3 elements where\nelement #0 is equal to 1,\n"
        "element #1 is equal to 2,\nelement #2 is equal to 4\n"
        "  Actual: { 1, 2, 3 }, whose element #2 doesn't match\nwent on\n"
        "Error: 1 non-fatal check failed\n\n"
        "---- mocks::unexpected_call stdout ----\n" +
        check_failed("mocks::unexpected_call", "unknown file") +
        "Uninteresting mock function call - returning directly.\n    Function call: reset(5)\n"
        "went on\nError: 1 non-fatal check failed\n\n"
        "---- mocks::unexpected_call_on_a_spawned_thread stdout ----\n" +
        check_failed("helper", "unknown file") +
        "Uninteresting mock function call - returning directly.\n    Function call: reset(9)\n"
        "Error: 1 non-fatal check failed\n\n"
        "---- mocks::unmet_expectation stdout ----\n"
        "the mock is destroyed next\n" +
        check_failed("mocks::unmet_expectation", at("EXPECT_CALL(counter, reset(3))")) +
        "Actual function call count doesn't match EXPECT_CALL(counter, reset(3))...\n"
        "         Expected: to be called once\n"
        "           Actual: never called - unsatisfied and active\n"
        "Error: 1 non-fatal check failed\n\n"
        "\nfailures:\n"
        "    mocks::gmock_assert_that\n    mocks::gmock_expect_that\n"
        "    mocks::kestro_assert_that\n    mocks::kestro_expect_that\n"
        "    mocks::unexpected_call\n    mocks::unexpected_call_on_a_spawned_thread\n"
        "    mocks::unmet_expectation\n"
        "\ntest result: FAILED. 1 passed; 7 failed; 1 ignored; 0 measured; 8 filtered out; "
        "finished in 0.00s\n\n";
    EXPECT_EQ(normalize_report(r.out), expected);
}

// Eight tests fail their mocks at the same time: each failure is in its own test's report.
class ManyAtOnce : public ::testing::TestWithParam<const char*> {};

TEST_P(ManyAtOnce, EachFailureInItsOwnTest) {
    const ProcessResult r = run_executable(
        "gmock_bed",
        {"many::", "-Z", "unstable-options", "--format", "json", "--test-threads", "8"},
        {"KESTRO_UNSTABLE_OPTIONS=1", std::string("KESTRO_TEST_ISOLATION=") + GetParam()});
    EXPECT_EQ(r.exit_status, 101);
    const std::string out = normalize_report(r.out);
    // Events are searched for one by one because eight threads can finish the tests in any order.
    for (int n = 10; n <= 17; ++n) {
        const std::string name = "many::unmet_" + std::to_string(n);
        const std::string value = "reset(" + std::to_string(n) + ")";
        // For n = 10 this is the event of many::unmet_10, with reset(10) as the call and the
        // position of GMOCK_BED_UNMET(10). It spans the whole stdout value, from opening to
        // closing quote, so text leaking in from another test breaks the match. Backslashes are
        // doubled because the JSON holds the newlines escaped.
        const std::string event =
            "{ \"type\": \"test\", \"name\": \"" + name +
            "\", \"event\": \"failed\", \"stdout\": \"\\nthread '" + name +
            "' (N) check failed at " + at("GMOCK_BED_UNMET(" + std::to_string(n) + ")") +
            ":\\nActual function call count doesn't match EXPECT_CALL(counter, " + value +
            ")...\\n         Expected: to be called twice\\n           Actual: called once - "
            "unsatisfied and active\\nError: 1 non-fatal check failed\\n\" }\n";
        EXPECT_NE(out.find(event), std::string::npos) << name << " in\n" << out;
    }
    EXPECT_NE(out.find("\"passed\": 0, \"failed\": 8,"), std::string::npos) << out;
}

// The parameter becomes the value of KESTRO_TEST_ISOLATION, so the same events are required under
// both settings.
INSTANTIATE_TEST_SUITE_P(Isolation, ManyAtOnce, ::testing::Values("thread", "process"));

}  // namespace
}  // namespace kestro::testing
