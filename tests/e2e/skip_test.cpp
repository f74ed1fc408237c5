// End-to-end runs of the skip test bed: a test that skips itself at run time is ignored with its
// reason in every format and counted as ignored, in a thread of its own and in a process of its
// own alike; in a fixture test or a table it ends just that case.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/report_support.hpp"

namespace kestro::testing {
namespace {

ProcessResult run_bed(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"--test-threads", "1"});
    ProcessResult r = run_executable("skip_fixture", std::move(args), std::move(env));
    r.out = normalize_report(std::move(r.out));
    return r;
}

const std::vector<std::string> skipping = {"with_reason", "without_reason", "from_a_fixture",
                                           "rows", "runs"};

struct Placement {
    const char* label;
    std::vector<std::string> env;
};
const Placement placements[] = {{"threads", {}}, {"processes", {"KESTRO_TEST_ISOLATION=process"}}};

TEST(Skip, PrettyShowsTheReasonAndCountsIgnored) {
    for (const Placement& placement : placements) {
        const ProcessResult r = run_bed(skipping, placement.env);
        EXPECT_EQ(r.exit_status, 0) << placement.label;
        EXPECT_EQ(r.err, "") << placement.label;
        EXPECT_EQ(r.out,
                  "\nrunning 7 tests\n"
                  "test skips::from_a_fixture ... ignored, device busy\n"
                  "test skips::rows::0 ... ok\n"
                  "test skips::rows::1 ... ignored, two is not supported\n"
                  "test skips::rows::2 ... ok\n"
                  "test skips::runs ... ok\n"
                  "test skips::with_reason ... ignored, needs a GPU\n"
                  "test skips::without_reason ... ignored\n" +
                      summary(3, 0, 4, 0, 2))
            << placement.label;
    }
}

TEST(Skip, TerseNamesTheReasonOfTheOneSkippedTest) {
    for (const Placement& placement : placements) {
        const ProcessResult r = run_bed({"-q", "--exact", "skips::with_reason"}, placement.env);
        EXPECT_EQ(r.exit_status, 0) << placement.label;
        EXPECT_EQ(r.out, "\nrunning 1 test\ni" + summary(0, 0, 1, 0, 8) +
                             "test: skips::with_reason, ignore_message: needs a GPU\n\n")
            << placement.label;
    }
}

TEST(Skip, JsonAndJunitShowTheIgnoredForms) {
    for (const Placement& placement : placements) {
        std::vector<std::string> env = placement.env;
        env.push_back("KESTRO_UNSTABLE_OPTIONS=1");
        ProcessResult json = run_bed(
            {"-Z", "unstable-options", "--format", "json", "with_reason", "without_reason"}, env);
        json.out = std::regex_replace(json.out, std::regex("\"exec_time\": [0-9.e-]+"),
                                      "\"exec_time\": T");
        EXPECT_EQ(json.exit_status, 0) << placement.label;
        EXPECT_EQ(json.out,
                  R"({ "type": "suite", "event": "started", "test_count": 2 }
{ "type": "test", "event": "started", "name": "skips::with_reason" }
{ "type": "test", "name": "skips::with_reason", "event": "ignored", "message": "needs a GPU" }
{ "type": "test", "event": "started", "name": "skips::without_reason" }
{ "type": "test", "name": "skips::without_reason", "event": "ignored" }
{ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 2, "measured": 0, "filtered_out": 7, "exec_time": T }
)") << placement.label;

        const ProcessResult junit =
            run_bed({"-Z", "unstable-options", "--format", "junit", "rows"}, env);
        EXPECT_EQ(junit.exit_status, 0) << placement.label;
        EXPECT_EQ(
            junit.out,
            R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" errors="0" failures="0" tests="3" skipped="1" ><testcase classname="skips::rows" name="0" time="0"/><testcase classname="skips::rows" name="2" time="0"/><system-out/><system-err/></testsuite></testsuites>
)") << placement.label;
    }
}

// The skip unwinds the test: the fixture is torn down.
TEST(Skip, TearsTheFixtureDown) {
    const ProcessResult r = run_bed({"--nocapture", "from_a_fixture"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find("device released\n"), std::string::npos) << r.out;
}

// A failed non-fatal check before the skip fails the test; a skip on a thread the test started
// is a panic of that thread.
TEST(Skip, NeitherHidesAFailureNorEndsATestFromAnotherThread) {
    for (const Placement& placement : placements) {
        const ProcessResult r =
            run_bed({"after_failed_check", "on_a_spawned_thread"}, placement.env);
        EXPECT_EQ(r.exit_status, 101) << placement.label;
        EXPECT_NE(r.out.find("test skips::after_failed_check ... FAILED\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Error: 1 non-fatal check failed\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nthread 'helper' (N) panicked at tests/fault/skip_fixture.cpp:"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(":\nKESTRO_SKIP outside a test's own thread\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("test result: FAILED. 0 passed; 2 failed; 0 ignored;"),
                  std::string::npos)
            << r.out;
    }
}

}  // namespace
}  // namespace kestro::testing
