// End-to-end runs of build/runner_fixture under the rest of Bazel's test protocol: the test filter
// and fail-fast act as their command-line forms, the premature-exit file exists only while the
// runner works, and help reads none of the protocol's variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/protocol_support.hpp"

namespace kestro::testing {
namespace {

// Elapsed times vary between runs; with the time after "finished in " reduced to T, two outputs
// can be compared as whole strings.
std::string without_times(const ProcessResult& r) {
    return normalize_document(normalize_between(r.out, "finished in ", "s\n", "T"));
}

// Each case runs the fixture twice, once steered by Bazel's variables and once by arguments, and
// wants the same status and output. The second case shows that the variable's filter joins the
// command line's: kinds:: and ignored:: both select, neither replaces the other.
TEST(BazelProtocol, FilterAndFailFastActAsTheirCommandLineForms) {
    const struct {
        const char* label;
        std::vector<std::string> env;
        std::vector<std::string> args;
        std::vector<std::string> same_as_args;
    } cases[] = {
        {"filter alone", {"TESTBRIDGE_TEST_ONLY=kinds::"}, {}, {"kinds::"}},
        {"filter beside the command line's",
         {"TESTBRIDGE_TEST_ONLY=ignored::"},
         {"kinds::"},
         {"kinds::", "ignored::"}},
        {"fail fast",
         {"TESTBRIDGE_TEST_RUNNER_FAIL_FAST=1", "KESTRO_UNSTABLE_OPTIONS=1"},
         {"fail::", "kinds::"},
         {"-Z", "unstable-options", "--fail-fast", "fail::", "kinds::"}},
    };
    for (const auto& c : cases) {
        // One thread, so that the order of the results is the table's.
        std::vector<std::string> args{"--test-threads=1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> same{"--test-threads=1"};
        same.insert(same.end(), c.same_as_args.begin(), c.same_as_args.end());
        const ProcessResult bridged = run_executable("runner_fixture", args, c.env);
        const ProcessResult direct =
            run_executable("runner_fixture", same, {"KESTRO_UNSTABLE_OPTIONS=1"});
        EXPECT_EQ(bridged.exit_status, direct.exit_status) << c.label;
        EXPECT_EQ(without_times(bridged), without_times(direct)) << c.label;
        // Two empty outputs would agree as well, so the direct run must have printed something.
        EXPECT_NE(direct.out, "") << c.label;
    }
}

// The marker must be gone after an orderly end, be it success, failed tests (101) or a listing;
// only the abort, expected as status -1, leaves it behind.
TEST(BazelProtocol, PrematureExitFileRemainsOnlyWhenTheRunnerDidNotEndOnItsOwn) {
    const std::filesystem::path folder = fresh_folder();
    const std::string marker = (folder / "premature").string();
    const struct {
        const char* label;
        std::vector<std::string> args;
        int exit_status;
        bool remains;
    } cases[] = {
        {"passing run", {"kinds::"}, 0, false},
        {"failing run", {"fail::"}, 101, false},
        {"listing", {"--list"}, 0, false},
        {"process aborts mid-run",
         {"--include-ignored", "--exact", "abort::double_panic"},
         -1,
         true},
    };
    for (const auto& c : cases) {
        // The cases share one path, so a file left by an earlier one would be taken for this
        // run's. Removing a file that does not exist is no error.
        std::filesystem::remove(marker);
        const ProcessResult r =
            run_executable("runner_fixture", c.args, {"TEST_PREMATURE_EXIT_FILE=" + marker});
        EXPECT_EQ(r.exit_status, c.exit_status) << c.label;
        EXPECT_EQ(std::filesystem::exists(marker), c.remains) << c.label;
    }
}

// The values are unusable, such as x for a shard count, so reading one could change the status,
// the error output or the text.
TEST(BazelProtocol, HelpReadsNoneOfTheVariables) {
    const ProcessResult plain = run_executable("runner_fixture", {"--help"});
    const ProcessResult r =
        run_executable("runner_fixture", {"--help"},
                       {"TEST_TOTAL_SHARDS=x", "KESTRO_TEST_REPORT=nonsense",
                        "TESTBRIDGE_TEST_RUNNER_FAIL_FAST=maybe",
                        "TEST_SHARD_STATUS_FILE=/no/dir/s", "TEST_PREMATURE_EXIT_FILE=/no/dir/p"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, plain.out);
}

}  // namespace
}  // namespace kestro::testing
