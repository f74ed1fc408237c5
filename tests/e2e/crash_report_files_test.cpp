// A run on threads that crashes while it writes report files: every file is finished from the
// crash path and committed under its name, the process still ends by the signal, and each
// document lists the tests that ended as they were reported and the crashing test as failed
// with the crash text and its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/protocol_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

struct Crash {
    const char* kind;  // CRASH_BED_KIND
    int signal;
    // After "thread 'd::crashes' (N) crashed: ".
    std::string text;
    // SIGSEGV, SIGBUS, SIGFPE and a stack overflow (a SIGSEGV first) are the sanitizers' own.
    bool sanitizers_take_it;
};

const std::vector<Crash> crashes = {
    {"segv", SIGSEGV, "signal 11 (SIGSEGV) at address 0x0", true},
    {"bus", SIGBUS, "signal 7 (SIGBUS) at address 0xN", true},
    {"fpe", SIGFPE, "signal 8 (SIGFPE)", true},
    {"abort", SIGABRT, "signal 6 (SIGABRT)", false},
    {"panic", SIGABRT,
     "signal 6 (SIGABRT)\nfatal runtime error: a panic reached a function that cannot unwind, "
     "aborting",
     false},
    {"overflow", SIGABRT, "signal 6 (SIGABRT)\nfatal runtime error: stack overflow, aborting",
     true},
};

bool skipped_here(const Crash& crash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return crash.sanitizers_take_it;
#else
    (void)crash;
    return false;
#endif
}

// The thread id and a fault's address vary.
std::string normalize_crash(std::string text) {
    text = normalize_between(std::move(text), "' (", ") crashed", "N");
    const std::string address = "at address 0x";
    const auto at = text.find(address + "0");
    if (at == std::string::npos) {
        const auto start = text.find(address);
        if (start != std::string::npos) {
            auto end = start + address.size();
            while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            text.replace(start + address.size(), end - start - address.size(), "N");
        }
    }
    return text;
}

std::string crash_text(const Crash& crash) {
    return "thread 'd::crashes' (N) crashed: " + crash.text;
}

// What the crashing test printed, as every format carries it (the byte 0xFF is not UTF-8).
const std::string crash_output = "before the crash <&> \xEF\xBF\xBD ]]>\n";

// The crashing test's output: what it printed, and after a panic that cannot unwind the panic's
// report, which went into the capture before the abort.
void expect_crash_output(const std::string& output, const std::string& crashed_text) {
    if (crashed_text.find("cannot unwind") == std::string::npos) {
        EXPECT_EQ(output, crash_output);
        return;
    }
    EXPECT_TRUE(output.starts_with(crash_output + "\nthread 'd::crashes' (")) << output;
    EXPECT_TRUE(output.ends_with(":\nthrough noexcept\n")) << output;
}

struct CrashedRun {
    ProcessResult result;
    std::filesystem::path folder;
    std::string junit;
    std::string json;
    std::string html;
};

CrashedRun run_crashing(const std::string& kind, std::vector<std::string> args,
                        std::vector<std::string> env = {}) {
    CrashedRun run;
    run.folder = fresh_folder();
    env.push_back("CRASH_BED_KIND=" + kind);
    env.push_back("XML_OUTPUT_FILE=" + (run.folder / "r.xml").string());
    env.push_back("KESTRO_TEST_REPORT=json:" + (run.folder / "r.json").string() +
                  ",html:" + (run.folder / "r.html").string());
    run.result = run_executable("crashing_run_fixture", std::move(args), env);
    run.junit = read_file(run.folder / "r.xml");
    run.json = read_file(run.folder / "r.json");
    run.html = read_file(run.folder / "r.html");
    return run;
}

std::string xpath(const std::string& expression, const std::string& document) {
    const ProcessResult r = run_tool({"/usr/bin/xmllint", "--xpath", expression, "-"}, document);
    EXPECT_EQ(r.exit_status, 0) << expression << ": " << r.err;
    return r.out.ends_with('\n') ? r.out.substr(0, r.out.size() - 1) : r.out;
}

std::string jq(const std::string& filter, const std::string& stream) {
    const ProcessResult r = run_tool({"/usr/bin/jq", "-r", filter}, stream);
    EXPECT_EQ(r.exit_status, 0) << filter << ": " << r.err;
    return r.out;
}

void expect_junit(const std::string& document, const std::string& crashed_text,
                  const std::string& failures, const std::string& testcases) {
    const ProcessResult lint = run_tool({"/usr/bin/xmllint", "--noout", "-"}, document);
    EXPECT_EQ(lint.exit_status, 0) << lint.err << document;
    if (const auto schema = junit_schema()) {
        const ProcessResult valid =
            run_tool({"/usr/bin/xmllint", "--noout", "--schema", schema->string(), "-"}, document);
        EXPECT_EQ(valid.exit_status, 0) << valid.err;
    }
    EXPECT_EQ(xpath("string(/testsuites/testsuite/@failures)", document), failures);
    EXPECT_EQ(xpath("string(/testsuites/testsuite/@tests)", document), "6");
    EXPECT_EQ(xpath("string(/testsuites/testsuite/@skipped)", document), "1");
    EXPECT_EQ(xpath("count(//testcase)", document), testcases);
    EXPECT_EQ(xpath("count(//testcase[@name='passes']/*)", document), "0");
    EXPECT_EQ(xpath("string(//testcase[@name='fails']/failure/@type)", document), "assert");
    EXPECT_EQ(xpath("starts-with(//testcase[@name='fails']/system-out, "
                    "'failing <output> & \"quotes\"')",
                    document),
              "true");
    EXPECT_EQ(
        normalize_crash(xpath("string(//testcase[@name='crashes']/failure/@message)", document)),
        crashed_text);
    expect_crash_output(xpath("string(//testcase[@name='crashes']/system-out)", document),
                        crashed_text);
    EXPECT_EQ(normalize_crash(xpath("string(/testsuites/testsuite/system-err)", document)),
              crashed_text);
}

std::string sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
    }
    return joined;
}

// One object per line, the ended tests as reported, the crashing test failed with its text and
// output, and a failed final event with the counts.
void expect_json(const std::string& stream, const std::string& crashed_text,
                 const std::string& ended, const std::string& counts) {
    ASSERT_TRUE(stream.ends_with("\n")) << stream;
    std::size_t lines = 0;
    for (const char c : stream) {
        lines += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(jq("type", stream), [&] {
        std::string objects;
        for (std::size_t i = 0; i < lines; ++i) {
            objects += "object\n";
        }
        return objects;
    }());
    // In the order they ended, which two threads may change.
    EXPECT_EQ(sorted_lines(jq(
                  R"jq(select(.type == "test" and .event != "started") | "\(.name) \(.event)")jq",
                  stream)),
              ended);
    EXPECT_EQ(jq(R"(select(.name == "b::fails" and .event == "failed") | .stdout | )"
                 R"(startswith("failing <output> & \"quotes\"\n"))",
                 stream),
              "true\n");
    EXPECT_EQ(normalize_crash(
                  jq(R"(select(.name == "d::crashes" and .event == "failed") | .message)", stream)),
              crashed_text + "\n");
    std::string output =
        jq(R"(select(.name == "d::crashes" and .event == "failed") | .stdout)", stream);
    ASSERT_TRUE(output.ends_with("\n"));  // jq's own
    output.pop_back();
    expect_crash_output(output, crashed_text);
    const std::string last = stream.substr(stream.rfind('\n', stream.size() - 2) + 1);
    EXPECT_EQ(jq(R"jq("\(.type) \(.event) \(.passed) \(.failed) \(.ignored) \(.measured) )jq"
                 R"jq(\(.filtered_out) \(.exec_time | type)")jq",
                 last),
              counts);
}

TEST(CrashReportFiles, EveryFileIsFinishedWithTheCrashingTestFailed) {
    for (const Crash& crash : crashes) {
        SCOPED_TRACE(crash.kind);
        if (skipped_here(crash)) {
            // The sanitizer's handler takes the signal first and ends the process its own way.
            continue;
        }
        const CrashedRun run = run_crashing(crash.kind, {"--test-threads", "1"});
        EXPECT_EQ(run.result.signal, crash.signal) << run.result.err;
        // Committed under their names, and no temporary file left beside them.
        EXPECT_EQ(folder_entries(run.folder),
                  (std::vector<std::string>{"r.html", "r.json", "r.xml"}));
        expect_junit(run.junit, crash_text(crash), "2", "3");
        expect_json(run.json, crash_text(crash),
                    "a::passes ok\nb::fails failed\nc::ignored ignored\nd::crashes failed\n",
                    "suite failed 1 2 1 0 0 number\n");
        EXPECT_TRUE(run.html.starts_with("<!DOCTYPE html>")) << run.html.substr(0, 100);
        EXPECT_TRUE(run.html.ends_with("</body></html>\n"));
        // The page as the browser shows it is the HTML report test's; here, the crash is in it.
        const std::string signal_text = crash.text.substr(0, crash.text.find(" at "));
        EXPECT_NE(run.html.find("<section id=\"crash\"><h2>Crash</h2><pre class=\"message\">"
                                "thread &#39;d::crashes&#39; ("),
                  std::string::npos);
        EXPECT_NE(run.html.find(") crashed: " + signal_text), std::string::npos);
    }
}

// A second test still running when the crash comes is cut short: failed, saying so.
TEST(CrashReportFiles, TestsRunningBesideTheCrashAreFailedWithANote) {
    const CrashedRun run =
        run_crashing("abort", {"--test-threads", "2"}, {"CRASH_BED_WITH_SLOW=1"});
    EXPECT_EQ(run.result.signal, SIGABRT) << run.result.err;
    EXPECT_EQ(folder_entries(run.folder), (std::vector<std::string>{"r.html", "r.json", "r.xml"}));
    const std::string text = "thread 'd::crashes' (N) crashed: signal 6 (SIGABRT)";
    expect_junit(run.junit, text, "3", "4");
    EXPECT_EQ(xpath("string(//testcase[@name='slow']/failure/@message)", run.junit),
              "the run crashed while this test was running");
    EXPECT_EQ(xpath("count(//testcase[@name='slow']/system-out)", run.junit), "0");
    // Both were running: the crashing one comes first, as it started first.
    expect_json(run.json, text,
                "a::passes ok\nb::fails failed\nc::ignored ignored\nd::crashes failed\n"
                "d::slow failed\n",
                "suite failed 1 3 1 0 0 number\n");
    EXPECT_EQ(jq(R"(select(.name == "d::slow" and .event == "failed") | .message)", run.json),
              "the run crashed while this test was running\n");
}

// A thread the runtime did not start runs no known test: the test running is cut short with the
// note and the crash text both.
TEST(CrashReportFiles, ACrashOnAForeignThreadFailsTheRunningTestWithTheCrashText) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers take SIGSEGV themselves and end the process their own way";
#endif
    const std::filesystem::path folder = fresh_folder();
    const ProcessResult r =
        run_executable("crash_fixture", {"--exact", "crash::in_a_foreign_thread"},
                       {"KESTRO_TEST_REPORT=json:" + (folder / "r.json").string()});
    EXPECT_EQ(r.signal, SIGSEGV) << r.err;
    EXPECT_EQ(normalize_crash(jq(R"(select(.event == "failed" and .type == "test") | .message)",
                                 read_file(folder / "r.json"))),
              "the run crashed while this test was running: thread '<unnamed>' (N) crashed: "
              "signal 11 (SIGSEGV) at address 0x0\n");
}

// A test's fork() copies the crash path and the files' names with the process: the copy's crash
// neither writes nor removes the parent's files.
TEST(CrashReportFiles, AForkedCopysCrashLeavesTheFilesToTheRun) {
    const std::filesystem::path folder = fresh_folder();
    const ProcessResult r =
        run_executable("crash_fixture", {"--exact", "crash::in_a_forked_child"},
                       {"XML_OUTPUT_FILE=" + (folder / "r.xml").string(),
                        "KESTRO_TEST_REPORT=json:" + (folder / "r.json").string()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"r.json", "r.xml"}));
    EXPECT_EQ(jq(R"(select(.type == "suite" and .event != "started") | .event)",
                 read_file(folder / "r.json")),
              "ok\n");
}

}  // namespace
}  // namespace kestro::testing
