// End-to-end runs with "--format json" and "--format junit": the exact output of the library's
// test executable and of the runner fixture, and what real consumers make of it (jq parses
// every JSON line; xmllint parses every JUnit document and validates it against the schemas
// that are available).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_output.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

// Absolute paths keep the choice of tool independent of PATH.
constexpr const char* jq_path = "/usr/bin/jq";
constexpr const char* xmllint_path = "/usr/bin/xmllint";

// This is the full registered name, which the JSON lines carry whole. The JUnit output splits it
// at the "::", with "tests" as the class name and the rest as the name.
const std::string models_test = "tests::patch_grid_uses_valid_convolution_extent";
// Built from models_test, which must therefore stay above it: these strings are initialized in the
// order in which they are defined. The (N) stands where normalize replaces the thread number.
const std::string models_thread = "thread '" + models_test + "' (N) panicked at ";
// Holds no line feed at the end. Each user adds its own, because the JSON, CDATA and plain forms
// write it differently.
const std::string backtrace_note =
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace";

// Puts the option pair ahead of the caller's arguments and passes the matching variable as the one
// extra setting. A test that needs more settings, such as TERM, has to build its own process
// description.
ProcessResult run_unstable(const std::string& executable, std::vector<std::string> args) {
    args.insert(args.begin(), {"-Z", "unstable-options"});
    return run_executable(executable, std::move(args), {"KESTRO_UNSTABLE_OPTIONS=1"});
}

// getline drops the line feeds and reports no empty line after the last one, so "a\nb\n" gives two
// lines. An unfinished last line counts as well, and an empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// jq reads the output as a stream of JSON texts: it must find exactly one object per line.
void expect_json_objects(const std::string& out) {
    // Empty output and a cut-off last line both fail here; lines_of would count the latter like a
    // whole line. The assertion returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(out.ends_with('\n'));
    const ProcessResult r = run_tool({jq_path, "-c", "type"}, out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::string expected;
    // A passing run of one test case has four lines, so jq must print the word four times. An
    // object spread over two lines would give fewer words than lines, and stray text would make jq
    // itself fail.
    for (std::size_t i = 0; i < lines_of(out).size(); ++i) {
        expected += "\"object\"\n";
    }
    EXPECT_EQ(r.out, expected) << out;
}

// A jq filter's raw output over the stream.
std::string jq_raw(const std::string& filter, const std::string& out) {
    // With -r jq prints strings decoded and without quotes, and it ends each result with a line
    // feed. Expected values have to include that extra line feed.
    const ProcessResult r = run_tool({jq_path, "-r", filter}, out);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.out;
}

// Checks the syntax only, without a schema. The stderr check also catches warnings that leave the
// exit status at 0.
void expect_well_formed_xml(const std::string& document) {
    const ProcessResult r = run_tool({xmllint_path, "--noout", "-"}, document);
    EXPECT_EQ(r.exit_status, 0) << r.err << document;
    EXPECT_EQ(r.err, "");
}

// Returns the value of an XPath expression as text, so that tests can compare what an XML consumer
// reads and not the escaped bytes.
std::string xpath(const std::string& expression, const std::string& document) {
    const ProcessResult r = run_tool({xmllint_path, "--xpath", expression, "-"}, document);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // xmllint ends what it prints with a line feed of its own.
    EXPECT_TRUE(r.out.ends_with('\n')) << r.out;
    // Takes off just the one line feed, so those that belong to the value stay. If there was no
    // output at all, the length wraps round to the largest value and substr still returns an empty
    // string.
    return r.out.substr(0, r.out.size() - 1);
}

// The schemas live beside the workspace, not in it; a checkout without them skips.
std::vector<std::filesystem::path> schema_files() {
    std::vector<std::filesystem::path> schemas;
    // The two places are tried in order, and the first that holds a schema wins. For sources in
    // /work/kestro they are /work/shared/schemas and /shared/schemas.
    for (const char* relative : {"/../shared/schemas", "/../../shared/schemas"}) {
        const std::filesystem::path dir = std::string(KESTRO_SOURCE_DIR) + relative;
        std::error_code error;
        // The overload with an error code reports a missing directory as false and does not throw,
        // so a checkout without schemas goes on to the next place.
        if (!std::filesystem::is_directory(dir, error)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() == ".xsd") {
                schemas.push_back(entry.path());
            }
        }
        // A directory without any .xsd file does not end the search; the second place is still
        // looked at.
        if (!schemas.empty()) {
            break;
        }
    }
    // Directory iteration has no fixed order. Sorting makes the schemas run, and any failures
    // appear, in the same order each time.
    std::sort(schemas.begin(), schemas.end());
    return schemas;
}

// Validates against every schema found. A schema that requires the testsuite attributes
// "timestamp", "hostname" and "time" and a leading "properties" element describes a richer
// document than this format writes; those complaints, and only those, are tolerated.
void expect_schema_valid(const std::string& document) {
    const auto schemas = schema_files();
    if (schemas.empty()) {
        // The skip returns from this helper only: the calling test runs on and is then shown as
        // skipped if nothing has failed. Checks placed after a call to this helper therefore still
        // take effect.
        GTEST_SKIP() << "no JUnit schemas found beside " << KESTRO_SOURCE_DIR;
    }
    // regex_match needs the whole line to fit, so a complaint passes only if it ends in one of
    // these two texts. Another missing attribute or another unexpected element still fails the
    // test.
    static const std::regex tolerated(
        R"(.*(The attribute '(timestamp|hostname|time)' is required but missing\.|)"
        R"(This element is not expected\. Expected is \( properties \)\.)$)");
    for (const auto& schema : schemas) {
        // The exit status is not checked, because xmllint reports failure for the tolerated
        // complaints too. The lines on stderr decide.
        const ProcessResult r =
            run_tool({xmllint_path, "--noout", "--schema", schema.string(), "-"}, document);
        for (const std::string& line : lines_of(r.err)) {
            // The verdict line sums up the complaints, which are judged one by one, so it is
            // passed over whichever way it went.
            if (line.ends_with("validates") || line.ends_with("fails to validate")) {
                continue;
            }
            EXPECT_TRUE(std::regex_match(line, tolerated)) << schema.filename() << ": " << line;
        }
    }
}

const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// Closes the document with the suite's own empty output elements. The line feed at the end is the
// one raw line feed of the whole document; those inside values are written as character
// references.
const std::string document_tail = "<system-out/><system-err/></testsuite></testsuites>\n";

// Builds everything up to the first test case. suite_head(5, 16, 2) stands for 5 failures among 16
// tests with 2 skipped; the passed count is not written. The errors attribute stays 0, and the
// blank before the closing bracket is part of the exact output.
std::string suite_head(int failed, int total, int skipped) {
    return declaration +
           R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures=")" +
           std::to_string(failed) + "\" tests=\"" + std::to_string(total) + "\" skipped=\"" +
           std::to_string(skipped) + "\" >";
}

// Shows the shape of a run: a line for the start of the suite, two for the test case, one for the
// totals. The later tests build on this order.
TEST(ModelsJson, PassingRunWritesFourLines) {
    const ProcessResult r = run_unstable("kestro_models_tests", {"--format", "json"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize(r.out),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" +
                  models_test +
                  "\" }\n"
                  "{ \"type\": \"test\", \"name\": \"" +
                  models_test +
                  "\", \"event\": \"ok\" }\n"
                  "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, "
                  "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 0, \"exec_time\": T }\n");
    // jq gets the raw output, not the normalized one: the T that replaces the duration is not
    // JSON.
    expect_json_objects(r.out);
    // The exact comparison has hidden the duration behind T, so its type is checked here
    // separately.
    EXPECT_EQ(jq_raw("select(.event == \"ok\" and .type == \"suite\") | .exec_time | type", r.out),
              "number\n");
}

// Describes one test executable whose single check panics, with the place and the text that the
// report must show.
struct BrokenModel {
    const char* executable;
    // Line and column, compared as written here. normalize turns positions in the fixture's .cpp
    // files into L:C, but these come through unchanged, so moving the checked code means changing
    // them.
    const char* position;
    const char* message;
};

// Both executables register the same test name, so one expected output serves for the two. They
// cover a failed comparison, whose text spans three lines, and a panic with a single line.
const BrokenModel broken_models[] = {
    {"kestro_models_tests_image392", "303:9",
     "assertion `left == right` failed\n  left: 28\n right: 27"},
    {"kestro_models_tests_patch0", "303:20", "attempt to divide by zero"},
};

// Replaces each line feed with a backslash and an n and copies the rest. Quotes, backslashes and
// other control characters are not escaped, so it suits only texts without them, as the reports
// and the note here are.
std::string escaped_json_text(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

TEST(ModelsJson, FailingCheckCarriesThePanicReport) {
    for (const BrokenModel& model : broken_models) {
        const ProcessResult r = run_unstable(model.executable, {"--format", "json"});
        EXPECT_EQ(r.exit_status, 101);
        // The captured report begins with an empty line and ends with a line feed, and both have
        // to appear in the "stdout" field.
        const std::string report = "\n" + models_thread +
                                   "crates/kestro-models/src/lib:" + model.position + ":\n" +
                                   model.message + "\n" + backtrace_note + "\n";
        // There is no "message" field here: the panic text is part of the captured output, and the
        // result line ends after "stdout".
        EXPECT_EQ(normalize(r.out),
                  "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
                  "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" +
                      models_test +
                      "\" }\n"
                      "{ \"type\": \"test\", \"name\": \"" +
                      models_test + "\", \"event\": \"failed\", \"stdout\": \"" +
                      escaped_json_text(report) +
                      "\" }\n"
                      "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, "
                      "\"failed\": 1, \"ignored\": 0, \"measured\": 0, \"filtered_out\": 0, "
                      "\"exec_time\": T }\n")
            << model.executable;
        expect_json_objects(r.out);
        // jq decodes the escapes back into the captured bytes.
        EXPECT_EQ(normalize(jq_raw("select(.event == \"failed\" and .type == \"test\") | .stdout",
                                   r.out)),
                  report + "\n");
    }
}

// Without --report-time the result line of a test case has no duration; with it an "exec_time"
// field is added at the end.
TEST(ModelsJson, ReportTimeAddsExecutionTimes) {
    const ProcessResult r =
        run_unstable("kestro_models_tests", {"--format", "json", "--report-time"});
    EXPECT_EQ(r.exit_status, 0);
    const std::vector<std::string> lines = lines_of(normalize(r.out));
    // Has to be an assertion that stops the test, because the next check reads lines[2], the
    // result line between the test's start and the totals.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[2], "{ \"type\": \"test\", \"name\": \"" + models_test +
                            "\", \"event\": \"ok\", \"exec_time\": T }");
    expect_json_objects(r.out);
}

// Neither format colours anything: a terminal description and "--color always" change no byte.
TEST(ModelsMachineReports, StyledOutputWritesTheSameBytes) {
    for (const char* format : {"json", "junit"}) {
        // The process is described by hand because run_unstable has no way to pass TERM. It starts
        // from the clean environment, so the two runs differ in the terminal type and the colour
        // option that are added here.
        ProcessSpec process;
        process.argv = {build_path("kestro_models_tests"),
                        "-Z",
                        "unstable-options",
                        "--format",
                        format,
                        "--color",
                        "always"};
        process.env = clean_environment();
        process.env.push_back("KESTRO_UNSTABLE_OPTIONS=1");
        process.env.push_back("TERM=xterm-256color");
        const ProcessResult styled = run_process(process);
        const ProcessResult plain = run_unstable("kestro_models_tests", {"--format", format});
        EXPECT_EQ(styled.exit_status, 0);
        // Looks for the escape byte that begins terminal colour sequences. The comparison with the
        // plain run alone would not notice colours that appear in both.
        EXPECT_EQ(styled.out.find('\x1b'), std::string::npos) << styled.out;
        // Durations differ between two runs, so both sides are normalized first.
        EXPECT_EQ(normalize(styled.out), normalize(plain.out));
    }
}

TEST(ModelsJunit, ReportTimeFillsTheTimeAttribute) {
    const ProcessResult r =
        run_unstable("kestro_models_tests", {"--format", "junit", "--report-time"});
    EXPECT_EQ(r.exit_status, 0);
    // Without the option the attribute is a bare "0"; here it must have decimals, and the run must
    // stay under a second. The dot of the pattern does not match a line feed, so a match also
    // shows that the document is one line.
    static const std::regex timed(R"(.*<testcase classname="tests" name="[a-z_]+" )"
                                  R"(time="0\.\d+"/>.*\n)");
    EXPECT_TRUE(std::regex_match(r.out, timed)) << r.out;
    expect_well_formed_xml(r.out);
}

TEST(ModelsJson, ListWritesDiscoveryLines) {
    const ProcessResult r = run_unstable("kestro_models_tests", {"--list", "--format", "json"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // Nothing in a listing varies between runs, so the raw output is compared. The columns span
    // the function name with the end left out: 48 - 8 = 40, the length of
    // patch_grid_uses_valid_convolution_extent.
    EXPECT_EQ(r.out,
              "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
              "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"" +
                  models_test +
                  "\", \"ignore\": false, \"ignore_message\": \"\", \"source_path\": "
                  "\"crates/kestro-models/src/lib\", \"start_line\": 292, \"start_col\": 8, "
                  "\"end_line\": 292, \"end_col\": 48 }\n"
                  "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, "
                  "\"benchmarks\": 0, \"total\": 1, \"ignored\": 0 }\n");
    expect_json_objects(r.out);
}

TEST(ModelsJunit, PassingRunWritesOneLine) {
    const ProcessResult r = run_unstable("kestro_models_tests", {"--format", "junit"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // Needs no normalizing, because without --report-time the time attribute is 0 and a passing
    // test leaves no other varying text.
    EXPECT_EQ(r.out, suite_head(0, 1, 0) +
                         "<testcase classname=\"tests\" "
                         "name=\"patch_grid_uses_valid_convolution_extent\" time=\"0\"/>" +
                         document_tail);
    expect_well_formed_xml(r.out);
    expect_schema_valid(r.out);
}

// The CDATA form of a text with no two line feeds in a row.
std::string cdata_lines(const std::string& text) {
    // Starts with an open section even for an empty text. The reports begin and end with a line
    // feed, so their wrapped form has an empty section at either end. A text that contains the end
    // mark of a CDATA section would not be handled.
    std::string wrapped = "<![CDATA[";
    for (const char c : text) {
        if (c == '\n') {
            // A character reference is not recognized inside a CDATA section, so the section is
            // closed, the line feed is written as a reference, and a new section is opened.
            wrapped += "]]>&#xA;<![CDATA[";
        } else {
            wrapped.push_back(c);
        }
    }
    return wrapped + "]]>";
}

TEST(ModelsJunit, FailingCheckCarriesThePanicReport) {
    for (const BrokenModel& model : broken_models) {
        const ProcessResult r = run_unstable(model.executable, {"--format", "junit"});
        EXPECT_EQ(r.exit_status, 101);
        // The same text as in the JSON test, which shows that the two formats carry the same
        // captured bytes.
        const std::string report = "\n" + models_thread +
                                   "crates/kestro-models/src/lib:" + model.position + ":\n" +
                                   model.message + "\n" + backtrace_note + "\n";
        // The failure element has no message attribute, since the panic text is in the captured
        // output.
        EXPECT_EQ(normalize(r.out),
                  suite_head(1, 1, 0) +
                      "<testcase classname=\"tests\" "
                      "name=\"patch_grid_uses_valid_convolution_extent\" time=\"0\">"
                      "<failure type=\"assert\"/><system-out>" +
                      cdata_lines(report) + "</system-out></testcase>" + document_tail)
            << model.executable;
        expect_well_formed_xml(r.out);
        expect_schema_valid(r.out);
        // The string value of several elements is that of the first in the document, here the test
        // case's output and not the empty one of the suite. The sections and references join up
        // again into the original report.
        EXPECT_EQ(normalize(xpath("string(//system-out)", r.out)), report);
    }
}

// With --list the junit format writes no XML at all, so the output is compared as plain text and
// not given to xmllint.
TEST(ModelsJunit, ListIsThePrettyListing) {
    const ProcessResult junit =
        run_unstable("kestro_models_tests", {"--list", "--format", "junit"});
    const ProcessResult pretty =
        run_unstable("kestro_models_tests", {"--list", "--format", "pretty"});
    EXPECT_EQ(junit.exit_status, 0);
    EXPECT_EQ(junit.out, models_test + ": test\n\n1 test, 0 benchmarks\n");
    EXPECT_EQ(junit.out, pretty.out);
}

// A serial run of a selection of the fixture that meets every result kind but Bench.
const std::vector<std::string> fixture_selection = {
    "--test-threads=1",      "--exact",
    "capture::invalid_utf8", "capture::should_panic_prints",
    "capture::child_thread", "docs/guide.md - runnable_example (line 3)",
    "fail::assert_eq",       "fail::status_3",
    "ignored::plain",        "ignored::with_message",
    "kinds::integration",    "kinds::unknown",
    "panic::did_not_panic",  "panic::quoting",
    "weird::esc\x1bname",    "weird::quote\"name",
    "weird::tab\tname",      "weird::\xC3\xBCn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9",
};

// Appends to its own copy, so the shared selection stays as it is and can follow different format
// options.
std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The 16 selected split into 9 passed, 5 failed and 2 ignored, and the 219 filtered out bring the
// fixture to 235. The lines follow the sorted names and not the order of the arguments:
// capture::child_thread comes first though another name is given before it.
TEST(FixtureJson, EveryResultKindInASerialRun) {
    const ProcessResult r =
        run_unstable("runner_fixture", with({"--format", "json"}, fixture_selection));
    EXPECT_EQ(r.exit_status, 101);
    const std::vector<std::string> expected = {
        R"({ "type": "suite", "event": "started", "test_count": 16 })",
        R"({ "type": "test", "event": "started", "name": "capture::child_thread" })",
        R"({ "type": "test", "name": "capture::child_thread", "event": "ok" })",
        R"({ "type": "test", "event": "started", "name": "capture::invalid_utf8" })",
        R"({ "type": "test", "name": "capture::invalid_utf8", "event": "ok" })",
        R"({ "type": "test", "event": "started", "name": "capture::should_panic_prints" })",
        R"({ "type": "test", "name": "capture::should_panic_prints", "event": "failed", )"
        R"("stdout": "no newline", "message": "test did not panic as expected at )"
        R"(fixture/capture.cpp:42:1" })",
        R"({ "type": "test", "event": "started", "name": )"
        R"j("docs/guide.md - runnable_example (line 3)" })j",
        R"j({ "type": "test", "name": "docs/guide.md - runnable_example (line 3)", )j"
        R"("event": "ok" })",
        R"({ "type": "test", "event": "started", "name": "fail::assert_eq" })",
        R"({ "type": "test", "name": "fail::assert_eq", "event": "failed", "stdout": )"
        R"("about to fail\n\nthread 'fail::assert_eq' (N) panicked at fixture/fail.cpp:L:C:\n)"
        R"(assertion `left == right` failed\n  left: 2\n right: 3\n)" +
            escaped_json_text(backtrace_note) + R"(\n" })",
        R"({ "type": "test", "event": "started", "name": "fail::status_3" })",
        R"({ "type": "test", "name": "fail::status_3", "event": "failed", "stdout": "Error: the test returned a termination value with a non-zero status code (3) which indicates a failure\n" })",
        R"({ "type": "test", "event": "started", "name": "ignored::plain" })",
        R"({ "type": "test", "name": "ignored::plain", "event": "ignored" })",
        R"({ "type": "test", "event": "started", "name": "ignored::with_message" })",
        R"({ "type": "test", "name": "ignored::with_message", "event": "ignored", )"
        R"("message": "needs a GPU" })",
        R"({ "type": "test", "event": "started", "name": "kinds::integration" })",
        R"({ "type": "test", "name": "kinds::integration", "event": "ok" })",
        R"({ "type": "test", "event": "started", "name": "kinds::unknown" })",
        R"({ "type": "test", "name": "kinds::unknown", "event": "ok" })",
        R"({ "type": "test", "event": "started", "name": "panic::did_not_panic" })",
        R"({ "type": "test", "name": "panic::did_not_panic", "event": "failed", )"
        R"("message": "test did not panic as expected at fixture/panic.cpp:12:1" })",
        R"({ "type": "test", "event": "started", "name": "panic::quoting" })",
        R"({ "type": "test", "name": "panic::quoting", "event": "failed", "stdout": )"
        R"("\nthread 'panic::quoting' (N) panicked at fixture/panic.cpp:L:C:\n)"
        R"(line1\nline2 \\ end\n", "message": "panic did not contain expected string\n)"
        R"(      panic message: \"line1\\nline2 \\\\ end\"\n expected substring: )"
        R"(\"tab\\t\\\"q\\\"\"" })",
        R"({ "type": "test", "event": "started", "name": "weird::esc\u001bname" })",
        R"({ "type": "test", "name": "weird::esc\u001bname", "event": "ok" })",
        R"({ "type": "test", "event": "started", "name": "weird::quote\"name" })",
        R"({ "type": "test", "name": "weird::quote\"name", "event": "ok" })",
        R"({ "type": "test", "event": "started", "name": "weird::tab\tname" })",
        R"({ "type": "test", "name": "weird::tab\tname", "event": "ok" })",
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"weird::\xC3\xBCn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9\" }",
        "{ \"type\": \"test\", \"name\": \"weird::\xC3\xBCn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9\", "
        "\"event\": \"ok\" }",
        R"({ "type": "suite", "event": "failed", "passed": 9, "failed": 5, "ignored": 2, )"
        R"("measured": 0, "filtered_out": 219, "exec_time": T })",
    };
    // Comparing lists of lines makes a failure show which line differs, and it also checks that
    // there are no extra lines.
    EXPECT_EQ(lines_of(normalize(r.out)), expected);
    expect_json_objects(r.out);
    // The names as a consumer decodes them are the names as registered.
    EXPECT_EQ(jq_raw("select(.event == \"started\" and .type == \"test\" and "
                     "(.name | startswith(\"weird::\"))) | .name",
                     r.out),
              "weird::esc\x1bname\nweird::quote\"name\nweird::tab\tname\n"
              "weird::\xC3\xBCn\xC3\xAF"
              "c\xC3\xB6"
              "d\xC3\xA9\n");
}

TEST(FixtureJson, ShowOutputAddsTheOutputOfPassingTests) {
    const ProcessResult r = run_unstable(
        "runner_fixture", {"--format", "json", "--show-output", "--test-threads=1", "--exact",
                           "capture::child_thread", "capture::invalid_utf8", "kinds::unknown"});
    EXPECT_EQ(r.exit_status, 0);
    // Two lines for the suite and two for each of the three test cases.
    ASSERT_EQ(lines_of(r.out).size(), 8u) << r.out;
    // The invalid bytes arrive as two replacement characters, so the line stays valid UTF-8.
    // kinds::unknown printed nothing and has no "stdout" field, which jq reads as null.
    EXPECT_EQ(
        jq_raw("select(.event == \"ok\" and .type == \"test\") | [.name, .stdout] | @json", r.out),
        R"(["capture::child_thread","from child thread\n"])"
        "\n"
        "[\"capture::invalid_utf8\",\"bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\\n\"]\n"
        R"(["kinds::unknown",null])"
        "\n");
    expect_json_objects(r.out);
}

// The seed is given on the command line and must be repeated in the first line of the report.
TEST(FixtureJson, ShuffledRunNamesItsSeed) {
    const ProcessResult r = run_unstable("runner_fixture", {"--format", "json", "--shuffle-seed",
                                                            "7", "--test-threads=2", "pass::00"});
    EXPECT_EQ(r.exit_status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    // Ten test cases with two lines each, plus the first and last line of the suite.
    ASSERT_EQ(lines.size(), 22u) << r.out;
    EXPECT_EQ(lines[0],
              R"({ "type": "suite", "event": "started", "test_count": 10, "shuffle_seed": 7 })");
    expect_json_objects(r.out);
    std::vector<std::string> names =
        lines_of(jq_raw("select(.event == \"ok\" and .type == \"test\") | .name", r.out));
    // Shuffling and two threads leave the order of the results open, so the names are sorted and
    // only the set is compared.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        // The filter matches the names from pass::000 to pass::009.
        expected.push_back("pass::00" + std::to_string(i));
    }
    EXPECT_EQ(names, expected);
}

TEST(FixtureJson, BenchmarksWriteBenchLines) {
    const ProcessResult r =
        run_unstable("runner_fixture", {"--format", "json", "--bench", "bench::"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    expect_json_objects(r.out);
    // Measured figures change from run to run, so only their types are checked. The throughput
    // field is written for bench::short and left out for the other benchmark.
    EXPECT_EQ(jq_raw("select(.type == \"bench\") | [.name, (.median | type), "
                     "(.deviation | type), has(\"mib_per_second\")] | @json",
                     r.out),
              "[\"bench::a_long_benchmark_name\",\"number\",\"number\",false]\n"
              "[\"bench::short\",\"number\",\"number\",true]\n");
    // Figures are written positionally, never with an exponent.
    for (const std::string& line : lines_of(r.out)) {
        // The output also has lines for the suite, which the pattern below does not describe.
        if (line.starts_with(R"({ "type": "bench")")) {
            // Median and deviation may have decimals. The throughput may be missing, but when
            // present it is a whole number without a leading zero, so never 0.
            static const std::regex figures(
                R"(\{ "type": "bench", "name": "bench::[a-z_]+", "median": \d+(\.\d+)?, )"
                R"("deviation": \d+(\.\d+)?(, "mib_per_second": [1-9]\d*)? \})");
            EXPECT_TRUE(std::regex_match(line, figures)) << line;
        }
    }
}

TEST(FixtureJson, ListDescribesEverySelectedTestCase) {
    const ProcessResult r =
        run_unstable("runner_fixture", {"--list", "--format", "json", "bench::", "ignored::"});
    EXPECT_EQ(r.exit_status, 0);
    expect_json_objects(r.out);
    const std::vector<std::string> lines = lines_of(r.out);
    // One line for each of the four test cases, between the opening and the closing line.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines.front(), R"({ "type": "suite", "event": "discovery" })");
    // The total is tests plus benchmarks, 2 + 2 = 4. The 2 ignored ones are among the tests and
    // are not added again.
    EXPECT_EQ(lines.back(),
              R"({ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 2, )"
              R"("total": 4, "ignored": 2 })");
    // Positions are checked only for being plausible, above 0 and with the end behind the start,
    // so edits to the fixture's sources do not break this test.
    EXPECT_EQ(
        jq_raw("select(.event == \"discovered\") | [.type, .name, .ignore, "
               ".ignore_message, .source_path, (.start_line > 0), "
               "(.end_col > .start_col)] | @json",
               r.out),
        R"(["benchmark","bench::a_long_benchmark_name",false,"","fixture/bench.cpp",true,true])"
        "\n"
        R"(["benchmark","bench::short",false,"","fixture/bench.cpp",true,true])"
        "\n"
        R"(["test","ignored::plain",true,"","fixture/ignored.cpp",true,true])"
        "\n"
        R"(["test","ignored::with_message",true,"needs a GPU","fixture/ignored.cpp",true,true])"
        "\n");
}

// Uses the same selection as the JSON test, so the two expected outputs can be read side by side.
// The 2 ignored test cases have no element of their own here and appear only in the skipped count.
TEST(FixtureJunit, EveryResultKindInASerialRun) {
    const ProcessResult r =
        run_unstable("runner_fixture", with({"--format", "junit"}, fixture_selection));
    EXPECT_EQ(r.exit_status, 101);
    // XML 1.0 cannot hold the escape character, so it becomes a replacement character, where JSON
    // could write it as an escape. Line feeds and tabs in attributes are written as references.
    // The integration and unknown kinds take the kind as class name and keep their full name.
    EXPECT_EQ(
        normalize(r.out),
        suite_head(5, 16, 2) +
            R"(<testcase classname="capture" name="child_thread" time="0"/>)"
            R"(<testcase classname="capture" name="invalid_utf8" time="0"/>)"
            R"(<testcase classname="capture" name="should_panic_prints" time="0">)"
            R"(<failure message="test did not panic as expected at fixture/capture.cpp:42:1" )"
            R"(type="assert"/><system-out><![CDATA[no newline]]></system-out></testcase>)"
            R"j(<testcase classname="docs/guide.md" name="runnable_example (line 3)" time="0"/>)j"
            R"(<testcase classname="fail" name="assert_eq" time="0"><failure type="assert"/>)"
            // Two line feeds in a row leave no empty section between them.
            R"(<system-out><![CDATA[about to fail]]>&#xA;&#xA;<![CDATA[thread 'fail::assert_eq' )"
            R"((N) panicked at fixture/fail.cpp:L:C:]]>&#xA;<![CDATA[assertion `left == right` )"
            R"(failed]]>&#xA;<![CDATA[  left: 2]]>&#xA;<![CDATA[ right: 3]]>&#xA;<![CDATA[)" +
            backtrace_note +
            R"(]]>&#xA;<![CDATA[]]></system-out></testcase>)"
            R"(<testcase classname="fail" name="status_3" time="0"><failure type="assert"/><system-out><![CDATA[Error: the test returned a termination value with a non-zero status code (3) which indicates a failure]]>&#xA;<![CDATA[]]></system-out>)"
            "</testcase>"
            R"(<testcase classname="integration" name="kinds::integration" time="0"/>)"
            R"(<testcase classname="unknown" name="kinds::unknown" time="0"/>)"
            R"(<testcase classname="panic" name="did_not_panic" time="0">)"
            R"(<failure message="test did not panic as expected at fixture/panic.cpp:12:1" )"
            R"(type="assert"/></testcase>)"
            R"(<testcase classname="panic" name="quoting" time="0">)"
            R"(<failure message="panic did not contain expected string&#10;      )"
            R"(panic message: &quot;line1\nline2 \\ end&quot;&#10; expected substring: )"
            R"(&quot;tab\t\&quot;q\&quot;&quot;" type="assert"/><system-out>)" +
            cdata_lines("\nthread 'panic::quoting' (N) panicked at fixture/panic.cpp:L:C:\n"
                        "line1\nline2 \\ end\n") +
            "</system-out></testcase>"
            "<testcase classname=\"weird\" name=\"esc\xEF\xBF\xBDname\" time=\"0\"/>"
            R"(<testcase classname="weird" name="quote&quot;name" time="0"/>)"
            R"(<testcase classname="weird" name="tab&#9;name" time="0"/>)"
            "<testcase classname=\"weird\" name=\"\xC3\xBCn\xC3\xAF"
            "c\xC3\xB6"
            "d\xC3\xA9\" "
            "time=\"0\"/>" +
            document_tail);
    expect_well_formed_xml(r.out);
    expect_schema_valid(r.out);
    // A consumer reads the escaped values back as they were.
    EXPECT_EQ(
        xpath("string(//testcase[@classname='panic' and @name='quoting']/failure/@message)", r.out),
        "panic did not contain expected string\n      panic message: \"line1\\nline2 "
        "\\\\ end\"\n expected substring: \"tab\\t\\\"q\\\"\"");
    // A raw tab in an attribute would be read back as a blank, so finding the name with a real tab
    // shows that it was written as a reference.
    EXPECT_EQ(xpath("count(//testcase[@name='tab\tname'])", r.out), "1");
    // The name contains a double quote, so the XPath literal around it uses single quotes.
    EXPECT_EQ(xpath("count(//testcase[@name='quote\"name'])", r.out), "1");
}

TEST(FixtureJunit, ShowOutputAddsSystemOutToPassingTests) {
    const ProcessResult r =
        run_unstable("runner_fixture", {"--format", "junit", "--show-output", "--test-threads=1",
                                        "--exact", "capture::child_thread", "kinds::unknown"});
    EXPECT_EQ(r.exit_status, 0);
    // The output "from child thread" ends with a line feed, which leaves an empty section after
    // the reference. A test case that printed nothing keeps the short form without an output
    // element, even with --show-output.
    EXPECT_EQ(r.out, suite_head(0, 2, 0) +
                         R"(<testcase classname="capture" name="child_thread" time="0">)"
                         R"(<system-out><![CDATA[from child thread]]>&#xA;<![CDATA[]]>)"
                         R"(</system-out></testcase>)"
                         R"(<testcase classname="unknown" name="kinds::unknown" time="0"/>)" +
                         document_tail);
    expect_well_formed_xml(r.out);
    expect_schema_valid(r.out);
}

TEST(FixtureJunit, BenchmarksAreTestcasesOfTheirOwnClass) {
    const ProcessResult r =
        run_unstable("runner_fixture", {"--format", "junit", "--bench", "bench::"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Benchmarks have their measured time filled in without --report-time, so the pattern allows
    // any number there. The class name gets "benchmark::" in front, and the elements end with a
    // blank before the slash, unlike those of tests.
    static const std::regex document(
        R"(<\?xml version="1\.0" encoding="UTF-8"\?><testsuites><testsuite name="test" )"
        R"(package="test" id="0" errors="0" failures="0" tests="2" skipped="0" >)"
        R"(<testcase classname="benchmark::bench" name="a_long_benchmark_name" time="\d+(\.\d+)?" />)"
        R"(<testcase classname="benchmark::bench" name="short" time="\d+(\.\d+)?" />)"
        R"(<system-out/><system-err/></testsuite></testsuites>\n)");
    EXPECT_TRUE(std::regex_match(r.out, document)) << r.out;
    expect_well_formed_xml(r.out);
    expect_schema_valid(r.out);
}

// The whole table on a few threads: whatever the order, consumers accept the output. The one
// test case that writes to descriptor 1 behind the capture's back is skipped: its bytes land
// between the report's pieces, as they must.
TEST(FixtureMachineReports, WholeTableParses) {
    const ProcessResult json =
        run_unstable("runner_fixture",
                     {"--format", "json", "--test-threads=4", "--skip", "capture::raw_descriptor"});
    EXPECT_EQ(json.exit_status, 101);
    // With four threads the lines of different test cases may alternate, but each must still be
    // written whole.
    expect_json_objects(json.out);
    // 220 + 9 + 5 = 234, and the one skipped test case makes 235, the same total as in the serial
    // run of the selection. A new test case in the fixture changes these numbers and the filtered
    // count there.
    EXPECT_EQ(jq_raw("select(.type == \"suite\" and .event == \"failed\") | [.passed, .failed, "
                     ".ignored] | @json",
                     json.out),
              "[220,9,5]\n");

    const ProcessResult junit = run_unstable(
        "runner_fixture",
        {"--format", "junit", "--test-threads=4", "--skip", "capture::raw_descriptor"});
    EXPECT_EQ(junit.exit_status, 101);
    // Captured line feeds must be written as references even for the whole table, so the only raw
    // one is at the end.
    EXPECT_EQ(std::count(junit.out.begin(), junit.out.end(), '\n'), 1);
    expect_well_formed_xml(junit.out);
    expect_schema_valid(junit.out);
    // 220 passed and 9 failed give 229 elements. The 5 ignored test cases have none.
    EXPECT_EQ(xpath("count(//testcase)", junit.out), "229");
    EXPECT_EQ(xpath("count(//failure)", junit.out), "9");
}

}  // namespace
}  // namespace kestro::testing
