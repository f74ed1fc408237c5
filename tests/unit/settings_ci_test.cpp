// The build system's settings: which shard a process gets, the report files it writes, and the
// fatal errors for malformed values.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runner/cli/settings_ci.hpp"
#include "tests/unit/options_testing.hpp"

namespace kestro::runner {
namespace {

using options_testing::Env;
using options_testing::FakeEnvironment;
using options_testing::panic_message;

// One environment and its outcome: either a shard, possibly none, or the exact panic text.
struct ShardCase {
    const char* label;
    Env env;
    // The index comes first and the total second, so ShardSpec{3, 4} is the last of four shards.
    std::optional<ShardSpec> shard;
    std::optional<std::string> message;  // the panic, when the values are refused
};

// Indexes count from 0 and must stay below the total. As soon as either of Bazel's variables is
// set, that pair decides: a malformed own index "x" beside a complete Bazel pair goes unnoticed,
// and a Bazel index is not completed by the own total. Unlike the report and filter settings
// below, an empty value is refused here instead of counting as unset.
TEST(ShardSettings, PairsAndRefusals) {
    const ShardCase cases[] = {
        {"unset", {}, std::nullopt, std::nullopt},
        {"bazel pair",
         {{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "3"}},
         ShardSpec{3, 4},
         {}},
        {"own pair",
         {{"KESTRO_TEST_TOTAL_SHARDS", "2"}, {"KESTRO_TEST_SHARD_INDEX", "0"}},
         ShardSpec{0, 2},
         {}},
        {"bazel wins over own pair",
         {{"TEST_TOTAL_SHARDS", "3"},
          {"TEST_SHARD_INDEX", "1"},
          {"KESTRO_TEST_TOTAL_SHARDS", "9"},
          {"KESTRO_TEST_SHARD_INDEX", "x"}},
         ShardSpec{1, 3},
         {}},
        {"one shard of one",
         {{"TEST_TOTAL_SHARDS", "1"}, {"TEST_SHARD_INDEX", "0"}},
         ShardSpec{0, 1},
         {}},
        {"total not decimal",
         {{"TEST_TOTAL_SHARDS", "0x4"}, {"TEST_SHARD_INDEX", "0"}},
         {},
         "TEST_TOTAL_SHARDS is `0x4`, should be a number."},
        {"index negative",
         {{"KESTRO_TEST_TOTAL_SHARDS", "4"}, {"KESTRO_TEST_SHARD_INDEX", "-1"}},
         {},
         "KESTRO_TEST_SHARD_INDEX is `-1`, should be a number."},
        {"total with a plus sign",
         {{"TEST_TOTAL_SHARDS", "+2"}, {"TEST_SHARD_INDEX", "1"}},
         {},
         "TEST_TOTAL_SHARDS is `+2`, should be a number."},
        {"index with a plus sign",
         {{"KESTRO_TEST_TOTAL_SHARDS", "2"}, {"KESTRO_TEST_SHARD_INDEX", "+1"}},
         {},
         "KESTRO_TEST_SHARD_INDEX is `+1`, should be a number."},
        {"index empty",
         {{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", ""}},
         {},
         "TEST_SHARD_INDEX is ``, should be a number."},
        {"total zero",
         {{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         {},
         "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
        {"index equal to total",
         {{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "4"}},
         {},
         "TEST_SHARD_INDEX is `4`, should be less than TEST_TOTAL_SHARDS (`4`)."},
        {"only total",
         {{"TEST_TOTAL_SHARDS", "4"}},
         {},
         "TEST_TOTAL_SHARDS is set but TEST_SHARD_INDEX is not; set both or neither."},
        {"only own index",
         {{"KESTRO_TEST_SHARD_INDEX", "1"}},
         {},
         "KESTRO_TEST_SHARD_INDEX is set but KESTRO_TEST_TOTAL_SHARDS is not; set both or "
         "neither."},
        {"bazel index with own total is still half of bazel's pair",
         {{"TEST_SHARD_INDEX", "1"}, {"KESTRO_TEST_TOTAL_SHARDS", "2"}},
         {},
         "TEST_SHARD_INDEX is set but TEST_TOTAL_SHARDS is not; set both or neither."},
    };
    for (const ShardCase& c : cases) {
        FakeEnvironment environment{c.env, {}};
        std::optional<ShardSpec> shard;
        // The message is empty when the call returns normally, so accepted and refused rows go
        // through the same comparison.
        const auto message =
            panic_message([&] { shard = shard_from_environment(environment.lookup()); });
        EXPECT_EQ(message, c.message) << c.label;
        // After a panic the assignment inside the lambda never happened, so there is no shard to
        // compare.
        if (!c.message) {
            EXPECT_EQ(shard, c.shard) << c.label;
        }
    }
}

// One environment and the report files it should produce, or the panic text when an entry is
// refused.
struct ReportCase {
    const char* label;
    Env env;
    // Order matters in the comparison: the file from XML_OUTPUT_FILE comes first, then the list's
    // entries as written.
    std::vector<ReportFileSpec> files;
    std::optional<std::string> message;
};

// A comma begins a new entry only where a known format and a colon follow it. In
// "junit:a,b:c.xml,json:d,e" the text after the first comma starts with "b:", which is no format,
// so the comma belongs to the path; "json:" does start an entry, and the last comma is again part
// of a path.
TEST(ReportFileSettings, EntriesAndRefusals) {
    using F = ReportFormat;
    // A path may be repeated for the same format and is then kept once, even when one mention
    // comes from XML_OUTPUT_FILE. Two formats for one path are refused, as both reports would go
    // to the same file. That message does not follow the list's order: "html:r,json:r" is reported
    // as json and html.
    const ReportCase cases[] = {
        {"unset", {}, {}, {}},
        {"empty values count as unset",
         {{"XML_OUTPUT_FILE", ""}, {"KESTRO_TEST_REPORT", ""}},
         {},
         {}},
        {"bazel junit file",
         {{"XML_OUTPUT_FILE", "/out/test.xml"}},
         {{F::Junit, "/out/test.xml"}},
         {}},
        {"list in order after the bazel file",
         {{"XML_OUTPUT_FILE", "a.xml"}, {"KESTRO_TEST_REPORT", "json:r.json,junit:r.xml"}},
         {{F::Junit, "a.xml"}, {F::Json, "r.json"}, {F::Junit, "r.xml"}},
         {}},
        {"commas and colons inside paths",
         {{"KESTRO_TEST_REPORT", "junit:a,b:c.xml,json:d,e"}},
         {{F::Junit, "a,b:c.xml"}, {F::Json, "d,e"}},
         {}},
        {"html entries split the list like the others",
         {{"KESTRO_TEST_REPORT", "html:a,b.html,junit:c.xml,html:d.html"}},
         {{F::Html, "a,b.html"}, {F::Junit, "c.xml"}, {F::Html, "d.html"}},
         {}},
        {"same file for html and json",
         {{"KESTRO_TEST_REPORT", "html:r,json:r"}},
         {},
         "The report file `r` is named for both json and html."},
        {"same file for the same format counts once",
         {{"XML_OUTPUT_FILE", "t.xml"}, {"KESTRO_TEST_REPORT", "junit:t.xml"}},
         {{F::Junit, "t.xml"}},
         {}},
        {"same file for two formats",
         {{"XML_OUTPUT_FILE", "t.xml"}, {"KESTRO_TEST_REPORT", "json:t.xml"}},
         {},
         "The report file `t.xml` is named for both junit and json."},
        {"unknown format",
         {{"KESTRO_TEST_REPORT", "pretty:out.txt"}},
         {},
         "KESTRO_TEST_REPORT entry `pretty:out.txt` should be FORMAT:PATH, with FORMAT junit, json "
         "or "
         "html."},
        {"no format",
         {{"KESTRO_TEST_REPORT", "out.xml"}},
         {},
         "KESTRO_TEST_REPORT entry `out.xml` should be FORMAT:PATH, with FORMAT junit, json or "
         "html."},
        {"no path",
         {{"KESTRO_TEST_REPORT", "json:a.json,junit:"}},
         {},
         "KESTRO_TEST_REPORT entry `junit:` has no path."},
    };
    for (const ReportCase& c : cases) {
        FakeEnvironment environment{c.env, {}};
        std::vector<ReportFileSpec> files;
        const auto message =
            panic_message([&] { files = report_files_from_environment(environment.lookup()); });
        EXPECT_EQ(message, c.message) << c.label;
        // The list is assigned only when the call returns, so a refused row has no files to check.
        if (!c.message) {
            EXPECT_EQ(files, c.files) << c.label;
        }
    }
}

// The expected fields describe the options after the settings were applied, including what was in
// them before. For a row with a message they are not looked at.
struct ProtocolCase {
    const char* label;
    Env env;
    std::vector<std::string> name_filters;
    bool stop_on_first_failure;
    std::optional<std::string> premature_exit_file;
    std::optional<std::string> temporary_directory;
    std::optional<std::string> message;
};

// Applies the settings to options that already hold a filter, as if the command line had been read
// first. An empty filter variable adds nothing, and the fail-fast variable accepts just 0 and 1,
// so "yes" is a panic and not a silent false.
TEST(ProtocolSettings, FilterFailFastMarkerAndTemporaryDirectory) {
    const ProtocolCase cases[] = {
        {"unset", {}, {"cli"}, false, {}, {}, {}},
        {"filter joins the command line's",
         {{"TESTBRIDGE_TEST_ONLY", "net::"}},
         {"cli", "net::"},
         false,
         {},
         {},
         {}},
        {"empty filter is unset", {{"TESTBRIDGE_TEST_ONLY", ""}}, {"cli"}, false, {}, {}, {}},
        {"fail fast on", {{"TESTBRIDGE_TEST_RUNNER_FAIL_FAST", "1"}}, {"cli"}, true, {}, {}, {}},
        {"fail fast off", {{"TESTBRIDGE_TEST_RUNNER_FAIL_FAST", "0"}}, {"cli"}, false, {}, {}, {}},
        {"fail fast other value",
         {{"TESTBRIDGE_TEST_RUNNER_FAIL_FAST", "yes"}},
         {},
         false,
         {},
         {},
         "TESTBRIDGE_TEST_RUNNER_FAIL_FAST is `yes`, should be 0 or 1."},
        {"marker and temporary directory",
         {{"TEST_PREMATURE_EXIT_FILE", "/t/exit"}, {"TEST_TMPDIR", "/t/tmp"}},
         {"cli"},
         false,
         "/t/exit",
         "/t/tmp",
         {}},
    };
    for (const ProtocolCase& c : cases) {
        FakeEnvironment environment{c.env, {}};
        RunOptions options;
        // Present before the environment is applied, which shows that TESTBRIDGE_TEST_ONLY is
        // appended: with "net::" the result is "cli" followed by "net::", not "net::" alone.
        options.name_filters = {"cli"};
        const auto message =
            panic_message([&] { apply_ci_settings(options, environment.lookup()); });
        EXPECT_EQ(message, c.message) << c.label;
        // A panic interrupts the call, so the state of the options afterwards is not part of what
        // is checked.
        if (c.message) {
            continue;
        }
        EXPECT_EQ(options.name_filters, c.name_filters) << c.label;
        EXPECT_EQ(options.stop_on_first_failure, c.stop_on_first_failure) << c.label;
        EXPECT_EQ(options.premature_exit_file, c.premature_exit_file) << c.label;
        EXPECT_EQ(options.temporary_directory, c.temporary_directory) << c.label;
    }
}

// The directory is looked up in three steps: the value in the options, then TMPDIR, then "/tmp".
// The options start without a value here, so the first two checks reach the later steps.
TEST(ProtocolSettings, TemporaryDirectoryFallsBackToTmpdirThenTmp) {
    RunOptions options;
    FakeEnvironment with_tmpdir{{{"TMPDIR", "/scratch"}}, {}};
    EXPECT_EQ(temporary_directory(options, with_tmpdir.lookup()), "/scratch");
    FakeEnvironment bare{{}, {}};
    EXPECT_EQ(temporary_directory(options, bare.lookup()), "/tmp");
    // TMPDIR is still "/scratch" in the environment used next, so the result shows that a
    // directory in the options takes precedence over it.
    options.temporary_directory = "/bazel/tmp";
    EXPECT_EQ(temporary_directory(options, with_tmpdir.lookup()), "/bazel/tmp");
}

}  // namespace
}  // namespace kestro::runner
