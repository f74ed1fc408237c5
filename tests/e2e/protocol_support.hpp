// Helpers of the end-to-end tests of report files and the build system's test protocol: a fresh
// folder per test, reading a file whole, the figures that vary in documents, and validation of a
// JUnit document against the schema its consumers use.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {

// An empty folder in the build directory named after the running test.
inline std::filesystem::path fresh_folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder =
        std::filesystem::path(build_path("e2e-protocol")) /
        (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Execution times and thread ids of both machine formats.
inline std::string normalize_document(std::string text) {
    text = normalize_between(std::move(text), "\"exec_time\": ", " }", "T");
    text = normalize_between(std::move(text), "' (", ") panicked", "N");
    static const std::regex junit_time(R"re(time="[0-9.]+")re");
    return std::regex_replace(text, junit_time, "time=\"T\"");
}

// The schema file beside the workspace, or nothing in a checkout without it.
inline std::optional<std::filesystem::path> junit_schema() {
    for (const char* relative : {"/../shared/schemas", "/../../shared/schemas"}) {
        const std::filesystem::path schema =
            std::string(KESTRO_SOURCE_DIR) + relative + "/jenkins-xunit-plugin-junit-10.xsd";
        if (std::filesystem::exists(schema)) {
            return schema;
        }
    }
    return std::nullopt;
}

// xmllint accepts the file as valid against the schema (skips when the schema is missing).
inline void expect_valid_junit_file(const std::filesystem::path& file) {
    const auto schema = junit_schema();
    if (!schema) {
        GTEST_SKIP() << "no JUnit schema beside " << KESTRO_SOURCE_DIR;
    }
    ProcessSpec process;
    process.argv = {"/usr/bin/xmllint", "--noout", "--schema", schema->string(), file.string()};
    process.env = clean_environment();
    const ProcessResult r = run_process(process);
    EXPECT_EQ(r.exit_status, 0) << file << ": " << r.err;
}

}  // namespace kestro::testing
