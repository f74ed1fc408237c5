// End-to-end report files of build/runner_fixture: each file holds exactly the document its
// format writes to standard output, the console report is the one a run without files writes,
// a file appears whole under its name or not at all, and a file that cannot be written stops
// the run before any test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/protocol_support.hpp"

namespace kestro::testing {
namespace {

// capture::raw_descriptor writes to standard output behind the runner's back, which puts its
// bytes into the standard-output document but never into a file.
const std::vector<std::string> selection{
    "--test-threads", "1",       "capture::", "fail::",
    "ignored::",      "bench::", "--skip",    "raw_descriptor"};

std::string console_of(const ProcessResult& r) {
    return normalize_document(normalize_between(r.out, "finished in ", "s\n", "T"));
}

// The document a format writes to standard output for the same selection.
std::string stdout_document(const std::string& format) {
    std::vector<std::string> args{"-Z", "unstable-options", "--format", format};
    args.insert(args.end(), selection.begin(), selection.end());
    return run_executable("runner_fixture", args, {"KESTRO_UNSTABLE_OPTIONS=1"}).out;
}

struct FileCase {
    const char* label;
    std::vector<std::string> env;                                // with {} for the folder
    std::vector<std::pair<std::string, std::string>> documents;  // file name, format
};

std::string with_folder(std::string text, const std::string& folder) {
    for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}", at)) {
        text.replace(at, 2, folder);
    }
    return text;
}

TEST(ReportFiles, EachFileHoldsItsFormatsDocumentBesideTheUnchangedConsole) {
    const ProcessResult plain = run_executable("runner_fixture", selection);
    const FileCase cases[] = {
        {"bazel's junit file", {"XML_OUTPUT_FILE={}/test.xml"}, {{"test.xml", "junit"}}},
        {"json", {"KESTRO_TEST_REPORT=json:{}/run.json"}, {{"run.json", "json"}}},
        {"both formats and the bazel file",
         {"XML_OUTPUT_FILE={}/bazel.xml", "KESTRO_TEST_REPORT=junit:{}/a,b.xml,json:{}/run.json"},
         {{"a,b.xml", "junit"}, {"bazel.xml", "junit"}, {"run.json", "json"}}},
    };
    for (const FileCase& c : cases) {
        const std::filesystem::path folder = fresh_folder();
        std::vector<std::string> env;
        for (const std::string& variable : c.env) {
            env.push_back(with_folder(variable, folder.string()));
        }
        const ProcessResult r = run_executable("runner_fixture", selection, env);
        EXPECT_EQ(r.exit_status, plain.exit_status) << c.label;
        EXPECT_EQ(r.err, plain.err) << c.label;
        EXPECT_EQ(console_of(r), console_of(plain)) << c.label;
        std::vector<std::string> names;
        for (const auto& [name, format] : c.documents) {
            names.push_back(name);
            EXPECT_EQ(normalize_document(read_file(folder / name)),
                      normalize_document(stdout_document(format)))
                << c.label << ": " << name;
        }
        // Nothing but the reports is left in the folder.
        EXPECT_EQ(folder_entries(folder), names) << c.label;
    }
}

TEST(ReportFiles, FileThatCannotBeWrittenStopsTheRunBeforeAnyTest) {
    const std::filesystem::path folder = fresh_folder();
    std::filesystem::create_directory(folder / "taken");
    const std::string missing = (folder / "missing" / "r.json").string();
    const std::string taken = (folder / "taken").string();
    const struct {
        std::vector<std::string> env;
        std::string error;
    } cases[] = {
        {{"KESTRO_TEST_REPORT=json:" + missing},
         "error: cannot write the report file `" + missing +
             "`: not found: No such file or directory (os error 2)\n"},
        {{"XML_OUTPUT_FILE=" + taken},
         "error: cannot write the report file `" + taken +
             "`: other error: Is a directory (os error 21)\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = run_executable("runner_fixture", {"capture::"}, c.env);
        EXPECT_EQ(r.exit_status, 101);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.error);
    }
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"taken"});
}

TEST(ReportFiles, MalformedListIsFatal) {
    const ProcessResult r =
        run_executable("runner_fixture", {"capture::"}, {"KESTRO_TEST_REPORT=xml:out.xml"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("KESTRO_TEST_REPORT entry `xml:out.xml` should be FORMAT:PATH, with "
                         "FORMAT junit, json or html.\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace kestro::testing
