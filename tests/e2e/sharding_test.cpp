// End-to-end sharding of build/runner_fixture: the shards of a selection run and list each of its
// test cases exactly once, count the others as filtered out, mark the status file, and refuse
// malformed shard settings before anything runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_output.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

// The lines that start with `prefix`, without the summary line.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix) && !line.starts_with("test result: ")) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> shard_env(const char* total_name, const char* index_name,
                                   std::size_t total, std::size_t index) {
    return {std::string(total_name) + "=" + std::to_string(total),
            std::string(index_name) + "=" + std::to_string(index)};
}

std::string summary_of(const std::string& out) {
    const auto at = out.rfind("test result: ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

struct ShardedRun {
    const char* label;
    const char* total_name;
    const char* index_name;
    std::vector<std::string> args;
};

// Every result line of the whole run appears in exactly one shard (capture::raw_descriptor is left
// out: its bytes go to standard output unsynchronised and may land inside another line), and
// each shard's summary counts the other shards' test cases as filtered out.
TEST(Sharding, ShardsRunTheWholeSelectionOnce) {
    const ShardedRun runs[] = {
        {"bazel names, filtered", "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", {"pass::"}},
        {"own names, skip",
         "KESTRO_TEST_TOTAL_SHARDS",
         "KESTRO_TEST_SHARD_INDEX",
         {"--skip", "pass::", "--skip", "abort::", "--skip", "slow::", "--skip", "raw_descriptor"}},
    };
    for (const ShardedRun& run : runs) {
        const ProcessResult whole = run_executable("runner_fixture", run.args);
        std::vector<std::string> expected = lines_starting(whole.out, "test ");
        std::ranges::sort(expected);
        const std::size_t table_size = fixture_size;
        constexpr std::size_t total = 3;
        std::vector<std::string> united;
        int failing_shards = 0;
        for (std::size_t index = 0; index < total; ++index) {
            const ProcessResult part =
                run_executable("runner_fixture", run.args,
                               shard_env(run.total_name, run.index_name, total, index));
            const auto results = lines_starting(part.out, "test ");
            united.insert(united.end(), results.begin(), results.end());
            failing_shards += part.exit_status == 101 ? 1 : 0;
            EXPECT_TRUE(part.exit_status == 0 || part.exit_status == 101) << run.label;
            const std::string filtered =
                std::to_string(table_size - results.size()) + " filtered out";
            EXPECT_NE(summary_of(part.out).find(filtered), std::string::npos)
                << run.label << " shard " << index << ": " << summary_of(part.out);
        }
        std::ranges::sort(united);
        EXPECT_EQ(united, expected) << run.label;
        EXPECT_EQ(failing_shards > 0, whole.exit_status == 101) << run.label;
    }
}

TEST(Sharding, ListingShowsOnlyTheShard) {
    std::vector<std::string> united;
    for (std::size_t index = 0; index < 4; ++index) {
        const ProcessResult part =
            run_executable("runner_fixture", {"--list", "panic::"},
                           shard_env("TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", 4, index));
        EXPECT_EQ(part.exit_status, 0);
        const auto entries = lines_starting(part.out, "panic::");
        united.insert(united.end(), entries.begin(), entries.end());
    }
    const ProcessResult whole = run_executable("runner_fixture", {"--list", "panic::"});
    EXPECT_EQ(united.size(), lines_starting(whole.out, "panic::").size());
    std::ranges::sort(united);
    EXPECT_EQ(united, lines_starting(whole.out, "panic::"));
}

TEST(Sharding, EmptyShardSucceedsAndTouchesTheStatusFile) {
    const std::filesystem::path status =
        std::filesystem::path(build_path("")) / "sharding_test_status";
    std::filesystem::remove(status);
    auto env = shard_env("TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", 2, 1);
    env.push_back("TEST_SHARD_STATUS_FILE=" + status.string());
    const ProcessResult r = run_executable("runner_fixture", {"--exact", "kinds::unknown"}, env);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(normalize(r.out), "\nrunning 0 tests\n" + fixture_summary(0, 0, 0, 0, 0));
    EXPECT_TRUE(std::filesystem::exists(status));
    std::filesystem::remove(status);
}

TEST(Sharding, MalformedSettingIsFatalBeforeAnyTest) {
    const ProcessResult r = run_executable("runner_fixture", {"kinds::"},
                                           {"TEST_TOTAL_SHARDS=2", "TEST_SHARD_INDEX=2"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("TEST_SHARD_INDEX is `2`, should be less than TEST_TOTAL_SHARDS (`2`).\n"),
              std::string::npos)
        << r.err;
}

TEST(Sharding, StatusFileThatCannotBeWrittenIsAnError) {
    const ProcessResult r = run_executable("runner_fixture", {"kinds::"},
                                           {"TEST_SHARD_STATUS_FILE=/nonexistent-dir/status",
                                            "TEST_TOTAL_SHARDS=1", "TEST_SHARD_INDEX=0"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: cannot touch the shard status file `/nonexistent-dir/status`: not found:"
              " No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace kestro::testing
