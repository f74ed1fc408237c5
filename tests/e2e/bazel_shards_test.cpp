// Bazel's sharded test action, simulated: N processes of build/runner_fixture run at once, each
// with the variables Bazel sets for a shard. Together their JUnit files hold exactly the results
// of one unsharded run, each test case once; every file is valid against the schema CI servers
// use; every shard marks the status file; and the shards' exit statuses combine to the status of
// the unsharded run.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/protocol_support.hpp"

namespace kestro::testing {
namespace {

// The opening tag of every testcase element, which names the test case and its outcome follows.
std::vector<std::string> testcases_of(const std::string& document) {
    static const std::regex testcase(R"re(<testcase classname="[^"]*" name="[^"]*")re");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(document.begin(), document.end(), testcase);
         it != std::sregex_iterator(); ++it) {
        found.push_back(it->str());
    }
    return found;
}

int attribute_sum(const std::vector<std::string>& documents, const std::string& name) {
    const std::regex attribute(" " + name + "=\"([0-9]+)\"");
    int sum = 0;
    for (const std::string& document : documents) {
        std::smatch match;
        if (std::regex_search(document, match, attribute)) {
            sum += std::stoi(match[1]);
        }
    }
    return sum;
}

struct Shard {
    ProcessResult result;
    std::filesystem::path xml;
};

std::vector<Shard> run_shards(const std::filesystem::path& folder, int total,
                              const std::vector<std::string>& args) {
    std::vector<Shard> shards(static_cast<std::size_t>(total));
    std::vector<std::thread> threads;
    for (int index = 0; index < total; ++index) {
        const std::filesystem::path dir = folder / ("shard" + std::to_string(index));
        std::filesystem::create_directories(dir / "tmp");
        shards[static_cast<std::size_t>(index)].xml = dir / "test.xml";
        const std::vector<std::string> env{
            "TEST_TOTAL_SHARDS=" + std::to_string(total),
            "TEST_SHARD_INDEX=" + std::to_string(index),
            "TEST_SHARD_STATUS_FILE=" + (dir / "shard_status").string(),
            "XML_OUTPUT_FILE=" + (dir / "test.xml").string(),
            "TEST_PREMATURE_EXIT_FILE=" + (dir / "premature_exit").string(),
            "TEST_TMPDIR=" + (dir / "tmp").string(),
            "TEST_SRCDIR=" + folder.string(),
            "TEST_WORKSPACE=_main",
            "TEST_TARGET=//:runner_fixture",
            "TEST_SIZE=medium",
            "TEST_TIMEOUT=300",
            "TEST_UNDECLARED_OUTPUTS_DIR=" + (dir / "outputs").string(),
            "TZ=UTC",
        };
        threads.emplace_back([&shards, index, args, env] {
            shards[static_cast<std::size_t>(index)].result =
                run_executable("runner_fixture", args, env);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return shards;
}

TEST(BazelShards, ShardsTogetherReportOneRunsResults) {
    const std::filesystem::path folder = fresh_folder();
    const std::vector<std::string> args{"--skip", "pass::1"};
    const ProcessResult whole_run = run_executable(
        "runner_fixture", args, {"XML_OUTPUT_FILE=" + (folder / "whole.xml").string()});
    const std::string whole = read_file(folder / "whole.xml");
    std::vector<std::string> expected = testcases_of(whole);
    std::ranges::sort(expected);
    ASSERT_GT(expected.size(), 100U);

    for (const int total : {1, 2, 4, 7}) {
        const std::filesystem::path run_folder = folder / ("of" + std::to_string(total));
        const std::vector<Shard> shards = run_shards(run_folder, total, args);
        std::vector<std::string> united;
        std::vector<std::string> documents;
        bool all_passed = true;
        for (const Shard& shard : shards) {
            const std::filesystem::path dir = shard.xml.parent_path();
            EXPECT_TRUE(shard.result.exit_status == 0 || shard.result.exit_status == 101)
                << shard.result.err;
            all_passed = all_passed && shard.result.exit_status == 0;
            EXPECT_TRUE(std::filesystem::exists(dir / "shard_status")) << dir;
            EXPECT_FALSE(std::filesystem::exists(dir / "premature_exit")) << dir;
            expect_valid_junit_file(shard.xml);
            documents.push_back(read_file(shard.xml));
            // A shard fails exactly when its own document counts a failure.
            EXPECT_EQ(shard.result.exit_status == 101,
                      attribute_sum({documents.back()}, "failures") > 0)
                << dir;
            const auto found = testcases_of(documents.back());
            united.insert(united.end(), found.begin(), found.end());
        }
        std::ranges::sort(united);
        EXPECT_EQ(united, expected) << total << " shards";
        EXPECT_EQ(all_passed, whole_run.exit_status == 0) << total << " shards";
        for (const char* attribute : {"tests", "failures", "skipped"}) {
            EXPECT_EQ(attribute_sum(documents, attribute), attribute_sum({whole}, attribute))
                << total << " shards: " << attribute;
        }
    }
}

}  // namespace
}  // namespace kestro::testing
