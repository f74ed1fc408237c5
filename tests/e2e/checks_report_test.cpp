// The whole reports of failing checks of each kind, fatal and non-fatal, in the pretty, JSON and
// JUnit formats. Positions are looked up in the test bed's source: each report must name the
// line and column of its own check.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/report_support.hpp"

namespace kestro::testing {
namespace {

// Serves both to open the test bed and as the path that the reports print. The output constants
// further down call at() while they are being initialised, and a file's namespace variables are
// initialised from top to bottom, so this must stay above them.
const std::string source = "tests/fault/checks_fixture.cpp";
// In one process the note follows the first panic alone, so where it is expected depends on which
// tests ran before. Non-fatal failures bring no note.
const std::string backtrace_note =
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n";

// "tests/fault/checks_fixture.cpp:{line}:{column}" of the first line holding `needle`, the column
// being where the needle starts.
std::string at(std::string_view needle) {
    std::ifstream in(std::string(KESTRO_SOURCE_DIR) + "/" + source);
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // Lines and columns count from 1, while find counts from 0: a needle at index 4 of the
        // first line gives ":1:5".
        ++number;
        // The first match wins, so a needle needs enough text to tell its check from earlier ones:
        // "KESTRO_EXPECT_EQ(row" rather than the macro's name alone.
        if (const std::size_t column = line.find(needle); column != std::string::npos) {
            return source + ":" + std::to_string(number) + ":" + std::to_string(column + 1);
        }
    }
    ADD_FAILURE() << "no line of " << source << " holds " << needle;
    return {};
}

// Header of a fatal check or other panic, in the form normalize_report leaves it, with (N) after
// the thread's name.
std::string panicked(const std::string& test, std::string_view needle) {
    return "\nthread '" + test + "' (N) panicked at " + at(needle) + ":\n";
}

// The same header for a non-fatal check, after which the test goes on. The name is that of the
// thread that ran the check, so "worker" fits as well.
std::string check_failed(const std::string& test, std::string_view needle) {
    return "\nthread '" + test + "' (N) check failed at " + at(needle) + ":\n";
}

ProcessResult run_checks(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return run_executable("checks_fixture", std::move(args), std::move(env));
}

ProcessResult run_unstable(std::vector<std::string> args) {
    args.insert(args.begin(), {"-Z", "unstable-options"});
    return run_checks(std::move(args), {"KESTRO_UNSTABLE_OPTIONS=1"});
}

// The captured output of each failing test of nonfatal::, as the pretty report shows it.
const std::string expected_panic_output =
    check_failed("nonfatal::expected_panic", "KESTRO_EXPECT_STREQ") +
    "assertion `left == right` failed\n  left: \"a\"\n right: \"b\"\n" +
    panicked("nonfatal::expected_panic", "(\"boom\");") + "boom\n";
// Both failing rows come from one check and so share a position. "reached the end" shows that the
// test went on after them, and the closing line gives their count.
const std::string table_output = check_failed("nonfatal::table", "KESTRO_EXPECT_EQ(row") +
                                 "assertion `left == right` failed\n  left: 4\n right: 5\n" +
                                 check_failed("nonfatal::table", "KESTRO_EXPECT_EQ(row") +
                                 "assertion `left == right` failed\n  left: 8\n right: 9\n"
                                 "reached the end\n"
                                 "Error: 2 non-fatal checks failed\n";
// The fatal check stops the test, yet the count of non-fatal failures still follows it; it says 1,
// as the fatal one is not counted.
const std::string then_fatal_output = check_failed("nonfatal::then_fatal", "KESTRO_EXPECT_LT") +
                                      "assertion `left < right` failed\n  left: 5\n right: 4\n" +
                                      panicked("nonfatal::then_fatal", "KESTRO_ASSERT(1") +
                                      "assertion failed: 1 + 1 == 3\n"
                                      "Error: 1 non-fatal check failed\n";
// One failure each on the test's own thread, on "worker" and on "inner": the headers name the
// thread, while the total of 3 goes to the test.
const std::string on_threads_output =
    check_failed("spawned::failures_on_threads", "KESTRO_EXPECT_EQ(1 + 1") +
    "assertion `left == right` failed\n  left: 2\n right: 3\n" +
    check_failed("worker", "KESTRO_EXPECT(2 < 1)") + "assertion failed: 2 < 1\n" +
    check_failed("inner", "KESTRO_EXPECT_NE(4, 4)") +
    "assertion `left != right` failed\n  left: 4\n right: 4\n"
    "joined\n"
    "Error: 3 non-fatal checks failed\n";

// With one test thread the tests run in the listed order, which makes fatal::eq_lines the first to
// panic and the one whose output holds the backtrace note. A test added to the test bed changes
// the count, the lists and the summary here.
TEST(ChecksReports, EveryKindOfFailure) {
    const ProcessResult r = run_checks({"--test-threads", "1"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    // Both sides print alike: 32 elements, 0 to 31 squared, then a count of the other 8 of 40. The
    // differing element, at index 35, lies in the part left out, so only the line "first
    // difference" shows it: 0 against 1225, which is 35 squared.
    const std::string squares =
        "[0, 1, 4, 9, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225, 256, 289, 324, 361, "
        "400, 441, 484, 529, 576, 625, 676, 729, 784, 841, 900, 961, ... 8 more]";
    // Seven fatal tests, four non-fatal and one with threads make 12; nonfatal::all_hold is the
    // only one to pass. nonfatal::expected_panic does panic as it should, but its failed non-fatal
    // check fails it all the same.
    const std::string expected =
        "\nrunning 12 tests\n"
        "test fatal::eq_lines ... FAILED\n"
        "test fatal::eq_sequence ... FAILED\n"
        "test fatal::ge ... FAILED\n"
        "test fatal::near ... FAILED\n"
        "test fatal::no_throw ... FAILED\n"
        "test fatal::streq ... FAILED\n"
        "test fatal::throws ... FAILED\n"
        "test nonfatal::all_hold ... ok\n"
        "test nonfatal::expected_panic - should panic ... FAILED\n"
        "test nonfatal::table ... FAILED\n"
        "test nonfatal::then_fatal ... FAILED\n"
        "test spawned::failures_on_threads ... FAILED\n"
        "\nfailures:\n"
        "\n---- fatal::eq_lines stdout ----\n" +
        panicked("fatal::eq_lines", "KESTRO_ASSERT_EQ(written") +
        "assertion `left == right` failed\n"
        "  left: \"name: kestro\\nversion: 2\\nlicence: none\\n\"\n"
        " right: \"name: kestro\\nversion: 3\\nlicence: none\\n\"\n"
        " diff (- left, + right):\n"
        "   \"name: kestro\"\n"
        " - \"version: 2\"\n"
        " + \"version: 3\"\n"
        "   \"licence: none\"\n"
        "   \"\"\n" +
        backtrace_note + "\n---- fatal::eq_sequence stdout ----\n" +
        panicked("fatal::eq_sequence", "KESTRO_ASSERT_EQ(squares") +
        "assertion `left == right` failed\n"
        "  left: " +
        squares + "\n right: " + squares +
        "\n first difference at index 35: 0 vs 1225\n"
        "\n---- fatal::ge stdout ----\n" +
        panicked("fatal::ge", "KESTRO_ASSERT_GE") +
        "assertion `left >= right` failed\n  left: 2\n right: 3\n"
        "\n---- fatal::near stdout ----\n" +
        panicked("fatal::near", "KESTRO_ASSERT_NEAR") +
        "assertion `|left - right| <= tolerance` failed\n"
        "       left: 0.30000000000000004\n"
        "      right: 0.3\n"
        " difference: 5.551115123125783e-17\n"
        "  tolerance: 1e-17\n"
        "\n---- fatal::no_throw stdout ----\n" +
        panicked("fatal::no_throw", "KESTRO_ASSERT_NO_THROW") +
        "assertion failed: `parse(\"\")` does not throw\n"
        " thrown: std::out_of_range\n"
        " what(): \"empty input\"\n"
        "\n---- fatal::streq stdout ----\n" +
        panicked("fatal::streq", "KESTRO_ASSERT_STREQ") +
        "assertion `left == right` failed\n"
        "  left: \"hello\\tworld \"\n"
        " right: \"hello world\"\n"
        "\n---- fatal::throws stdout ----\n" +
        panicked("fatal::throws", "KESTRO_ASSERT_THROWS") +
        "assertion failed: `parse(\"\")` throws `std::invalid_argument`\n"
        " thrown: std::out_of_range\n"
        " what(): \"empty input\"\n"
        "\n---- nonfatal::expected_panic stdout ----\n" +
        expected_panic_output + "Error: 1 non-fatal check failed\n" +
        "\n---- nonfatal::table stdout ----\n" + table_output +
        "\n---- nonfatal::then_fatal stdout ----\n" + then_fatal_output +
        "\n---- spawned::failures_on_threads stdout ----\n" + on_threads_output +
        "\n"
        "\nfailures:\n"
        "    fatal::eq_lines\n"
        "    fatal::eq_sequence\n"
        "    fatal::ge\n"
        "    fatal::near\n"
        "    fatal::no_throw\n"
        "    fatal::streq\n"
        "    fatal::throws\n"
        "    nonfatal::expected_panic\n"
        "    nonfatal::table\n"
        "    nonfatal::then_fatal\n"
        "    spawned::failures_on_threads\n" +
        summary(1, 11, 0, 0, 0);
    EXPECT_EQ(normalize_report(r.out), expected);
}

std::string without_backtrace_notes(std::string text) {
    for (std::size_t at; (at = text.find(backtrace_note)) != std::string::npos;) {
        text.erase(at, backtrace_note.size());
    }
    return text;
}

// A test run in a process of its own counts its failed checks and fails alike; only the
// once-per-process backtrace note comes after each panic.
TEST(ChecksReports, NonFatalChecksUnderProcessIsolation) {
    // One thread keeps the order of results the same in both runs. nonfatal::expected_panic and
    // nonfatal::then_fatal each panic, so the run on threads prints one note and the isolated run
    // two.
    const std::vector<std::string> args = {"--test-threads", "1", "nonfatal::"};
    const ProcessResult threads = run_checks(args);
    const ProcessResult isolated = run_checks(args, {"KESTRO_TEST_ISOLATION=process"});
    EXPECT_EQ(isolated.exit_status, 101);
    EXPECT_EQ(isolated.err, "");
    // Equality alone would also hold if both runs lost the failures, so the isolated report must
    // contain the table's output in full; that test does not panic, so no note disturbs the match.
    EXPECT_NE(normalize_report(isolated.out).find(table_output), std::string::npos);
    EXPECT_EQ(without_backtrace_notes(normalize_report(isolated.out)),
              without_backtrace_notes(normalize_report(threads.out)));
}

// Every thread the test started with spawn counts into the test's failures, on threads and with
// each test in a process of its own.
TEST(ChecksReports, NonFatalChecksOnSpawnedThreads) {
    // No panic occurs, hence no backtrace note. One of the 12 tests runs and the other 11 are
    // filtered out.
    const std::string expected =
        "\nrunning 1 test\n"
        "test spawned::failures_on_threads ... FAILED\n"
        "\nfailures:\n"
        "\n---- spawned::failures_on_threads stdout ----\n" +
        on_threads_output +
        "\n"
        "\nfailures:\n"
        "    spawned::failures_on_threads\n" +
        summary(0, 1, 0, 0, 11);
    for (const char* isolation : {"thread", "process"}) {
        SCOPED_TRACE(isolation);
        const ProcessResult r =
            run_checks({"spawned::"}, {std::string("KESTRO_TEST_ISOLATION=") + isolation});
        EXPECT_EQ(r.exit_status, 101);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(normalize_report(r.out), expected);
    }
}

// JSON escapes of the few characters the outputs hold.
std::string json_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // A line feed becomes two characters, a backslash and n. Other control characters pass
        // through unchanged, so an output holding a tab would need a case of its own.
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

TEST(ChecksReports, NonFatalChecksInJson) {
    // The filter leaves 4 of the 12 tests, hence 8 filtered out. Here nonfatal::expected_panic is
    // the first test to panic, so its output holds the note, before the count of failed checks;
    // nonfatal::then_fatal panics later and has none.
    const ProcessResult r = run_unstable({"--format", "json", "--test-threads", "1", "nonfatal::"});
    EXPECT_EQ(r.exit_status, 101);
    const std::string out =
        normalize_report(normalize_between(r.out, "\"exec_time\": ", " }", "T"));
    EXPECT_EQ(
        out,
        "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 4 }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"nonfatal::all_hold\" }\n"
        "{ \"type\": \"test\", \"name\": \"nonfatal::all_hold\", \"event\": \"ok\" }\n"
        "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"nonfatal::expected_panic\" }\n"
        "{ \"type\": \"test\", \"name\": \"nonfatal::expected_panic\", \"event\": \"failed\", "
        "\"stdout\": \"" +
            json_escaped(expected_panic_output + backtrace_note +
                         "Error: 1 non-fatal check failed\n") +
            "\" }\n"
            "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"nonfatal::table\" }\n"
            "{ \"type\": \"test\", \"name\": \"nonfatal::table\", \"event\": \"failed\", "
            "\"stdout\": \"" +
            json_escaped(table_output) +
            "\" }\n"
            "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"nonfatal::then_fatal\" }\n"
            "{ \"type\": \"test\", \"name\": \"nonfatal::then_fatal\", \"event\": \"failed\", "
            "\"stdout\": \"" +
            json_escaped(then_fatal_output) +
            "\" }\n"
            "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 1, \"failed\": 3, "
            "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 8, \"exec_time\": T }\n");
}

// JUnit: each line of the output in a CDATA section of its own, line feeds between them; an empty
// line between two others leaves no section.
std::string junit_output(std::string_view text) {
    std::vector<std::string_view> lines;
    // Text that ends in a line feed yields a last, empty line, so there is one more line than line
    // feeds; empty text yields one empty line.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    std::string out = "<system-out>";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) {
            out += "&#xA;";
        }
        // For "a\n\nb" the result is a section with a, two line feeds and a section with b. An
        // empty first or last line still gets its empty section, which matters because the table's
        // output begins and ends with a line feed.
        if (!lines[i].empty() || i == 0 || i + 1 == lines.size()) {
            out += "<![CDATA[" + std::string(lines[i]) + "]]>";
        }
    }
    return out + "</system-out>";
}

TEST(ChecksReports, NonFatalChecksInJunit) {
    const ProcessResult r =
        run_unstable({"--format", "junit", "--test-threads", "1", "nonfatal::table"});
    EXPECT_EQ(r.exit_status, 101);
    // The failures attribute counts test cases, not checks: the table's two failed checks give 1.
    EXPECT_EQ(normalize_report(r.out),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
              "package=\"test\" id=\"0\" errors=\"0\" failures=\"1\" tests=\"1\" skipped=\"0\" >"
              "<testcase classname=\"nonfatal\" name=\"table\" time=\"0\">"
              "<failure type=\"assert\"/>" +
                  junit_output(table_output) +
                  "</testcase><system-out/><system-err/></testsuite></testsuites>\n");
}

}  // namespace
}  // namespace kestro::testing
