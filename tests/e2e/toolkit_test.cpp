// End-to-end runs of the toolkit test bed: escaping exceptions, fixtures, set-up and tear-down,
// tables of cases and typed tests. Whole outputs, on one test thread so that the order is fixed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/report_support.hpp"
#include "tests/support/run_output.hpp"

namespace kestro::testing {
namespace {

// Runs the toolkit_fixture executable with chosen filters and environment variables and compares
// its exit status, stdout and stderr with complete expected texts. The tests go through run_bed,
// which fixes the thread count and normalizes both streams, and then assemble the expectation from
// the small helpers above them. What would go stale when the bed is edited is worked out at run
// time: position_of reads line and column from the bed's source, and filtered_out asks the bed
// itself how many test cases it has. A reworded message, a renamed test or a changed order in the
// bed still has to be followed here by hand.
const std::string bed_path = "tests/fault/toolkit_fixture.cpp";

// "tests/fault/toolkit_fixture.cpp:{line}:{column}" of the first occurrence of `declaration` in
// the test bed's source, so that the expected positions follow the real source.
std::string position_of(const std::string& declaration) {
    // KESTRO_SOURCE_DIR only serves to open the file; the returned position starts with the
    // relative bed_path, because that is how the reports spell it.
    std::ifstream in(std::string(KESTRO_SOURCE_DIR) + "/" + bed_path);
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        // The search is for plain text, so a prefix of a declaration is enough, but it must not
        // occur earlier in the source, not even in a comment, or the earlier place is returned.
        const auto column = line.find(declaration);
        if (column != std::string::npos) {
            return bed_path + ":" + std::to_string(number) + ":" + std::to_string(column + 1);
        }
    }
    // Reached when the text is absent and also when the source cannot be opened, since getline
    // then fails at once. The test is marked failed but goes on, with an empty position in its
    // expected text.
    ADD_FAILURE() << declaration << " is not in " << bed_path;
    return {};
}

// The "(N)" stands where a report has a thread number; it matches only output that has been
// through normalize_report. The backtrace hint is left out, because not every panic is followed by
// it.
std::string panic_report(const std::string& test, const std::string& position,
                         const std::string& message) {
    return "\nthread '" + test + "' (N) panicked at " + position + ":\n" + message + "\n";
}

// In the expected reports this follows the first panic of a process and no later one. Which
// failure carries it therefore depends on the running order, one more reason for the single test
// thread.
const std::string hint =
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n";

// The hooks print to the run's own stdout, outside any test's section, so expected outputs of runs
// in one process begin with set_ups and end with tear_downs.
const std::string set_ups = "set-up: open_first\nset-up: open_second\n";
const std::string tear_downs = "tear-down: close_second\ntear-down: close_first\n";

ProcessResult run_bed(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // The option goes in front, so callers pass only their own options and filters.
    args.insert(args.begin(), {"--test-threads", "1"});
    ProcessResult r = run_executable("toolkit_fixture", std::move(args), std::move(env));
    r.out = normalize_report(std::move(r.out));
    r.err = normalize_report(std::move(r.err));
    return r;
}

// The number of test cases in the bed less `selected`, for the summary line.
int filtered_out(int selected) {
    // Asks for the complete listing, without a filter, so a test case added to the bed changes the
    // total here and the expected summaries follow.
    const ProcessResult listed = run_executable("toolkit_fixture", {"--list"});
    std::istringstream lines(listed.out);
    int total = 0;
    for (std::string line; std::getline(lines, line);) {
        // Only the lines that name a test case end in ": test". The blank line and the closing
        // count, such as "1 test, 0 benchmarks", do not, so they add nothing.
        total += line.ends_with(": test") ? 1 : 0;
    }
    return total - selected;
}

// The bed's summary line when `passed` + `failed` of its test cases ran.
std::string bed_summary(int passed, int failed) {
    // Holds only for runs without ignored tests: those are neither passed nor failed and would
    // wrongly be counted as filtered out. A run with ignored tests calls summary directly.
    return summary(passed, failed, 0, 0, filtered_out(passed + failed));
}

// The expected position is the test's declaration, not the throw, as the exception is caught
// outside the body. An exception of type int or Unlisted is reported by its type alone, while
// runtime_error adds its message after a colon.
TEST(ToolkitExceptions, EscapingExceptionsFailAtTheDeclarationWithTheirType) {
    const ProcessResult r = run_bed({"exceptions::"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        r.out,
        set_ups +
            "\nrunning 4 tests\n"
            "test exceptions::caught_inside ... ok\n"
            "test exceptions::integer ... FAILED\n"
            "test exceptions::runtime_error ... FAILED\n"
            "test exceptions::user_type ... FAILED\n"
            "\nfailures:\n"
            "\n---- exceptions::integer stdout ----\n" +
            panic_report("exceptions::integer", position_of("KESTRO_TEST(integer)"),
                         "uncaught exception of type int") +
            hint + "\n---- exceptions::runtime_error stdout ----\n" +
            panic_report("exceptions::runtime_error", position_of("KESTRO_TEST(runtime_error)"),
                         "uncaught exception of type std::runtime_error: disk on fire") +
            "\n---- exceptions::user_type stdout ----\n" +
            panic_report("exceptions::user_type", position_of("KESTRO_TEST(user_type)"),
                         "uncaught exception of type toolkit::exceptions::Unlisted") +
            "\n\nfailures:\n"
            "    exceptions::integer\n"
            "    exceptions::runtime_error\n"
            "    exceptions::user_type\n" +
            bed_summary(1, 3) + tear_downs);
}

// A returned error is no panic: its section holds just the "Error: " line, with no thread,
// position or hint.
TEST(ToolkitResults, ReturnedErrorsWithoutSpellingTheType) {
    const ProcessResult r = run_bed({"results::"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, set_ups +
                         "\nrunning 3 tests\n"
                         "test results::returns_a_bare_unexpected ... FAILED\n"
                         "test results::returns_an_error_on_one_path ... FAILED\n"
                         "test results::returns_nothing ... ok\n"
                         "\nfailures:\n"
                         "\n---- results::returns_a_bare_unexpected stdout ----\n"
                         "Error: never ready\n"
                         "\n---- results::returns_an_error_on_one_path stdout ----\n"
                         "Error: three letters is too short\n"
                         "\n\nfailures:\n"
                         "    results::returns_a_bare_unexpected\n"
                         "    results::returns_an_error_on_one_path\n" +
                         bed_summary(1, 2) + tear_downs);
}

// Every test gets a fresh fixture, and its destructor runs however the body ends: its line
// follows the panic report of a failed check, and precedes the report of an exception (which
// is caught only once the body's frames, the fixture among them, are gone).
TEST(ToolkitFixtures, FreshFixturePerTestDestroyedAlsoOnFailure) {
    // Without --show-output the sections of the two passing tests would be missing, and with them
    // the journal lines that show their fixtures were opened and closed.
    const ProcessResult r = run_bed({"--show-output", "fixtures::"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    // In returned_error the journal closes before the "Error: " line, as the returned value is
    // reported only after the body and its fixture are gone. failing_body runs first and so has
    // the hint; throwing_body, the second panic, has none.
    EXPECT_EQ(r.out,
              set_ups +
                  "\nrunning 5 tests\n"
                  "test fixtures::failing_body ... FAILED\n"
                  "test fixtures::first_sees_a_fresh_journal ... ok\n"
                  "test fixtures::returned_error ... FAILED\n"
                  "test fixtures::second_sees_a_fresh_journal ... ok\n"
                  "test fixtures::throwing_body ... FAILED\n"
                  "\nsuccesses:\n"
                  "\n---- fixtures::first_sees_a_fresh_journal stdout ----\n"
                  "journal opened\njournal closed with 1 entries\n"
                  "\n---- fixtures::second_sees_a_fresh_journal stdout ----\n"
                  "journal opened\njournal closed with 2 entries\n"
                  "\n\nsuccesses:\n"
                  "    fixtures::first_sees_a_fresh_journal\n"
                  "    fixtures::second_sees_a_fresh_journal\n"
                  "\nfailures:\n"
                  "\n---- fixtures::failing_body stdout ----\n"
                  "journal opened\n" +
                  panic_report("fixtures::failing_body",
                               position_of("KESTRO_ASSERT_EQ(entries_.size(), 2u)"),
                               "assertion `left == right` failed\n  left: 1\n right: 2") +
                  hint +
                  "journal closed with 1 entries\n"
                  "\n---- fixtures::returned_error stdout ----\n"
                  "journal opened\njournal closed with 1 entries\nError: journal rejected\n"
                  "\n---- fixtures::throwing_body stdout ----\n"
                  "journal opened\njournal closed with 1 entries\n" +
                  panic_report("fixtures::throwing_body",
                               position_of("KESTRO_TEST_F(Journal, throwing_body)"),
                               "uncaught exception of type std::runtime_error: journal full") +
                  "\n\nfailures:\n"
                  "    fixtures::failing_body\n"
                  "    fixtures::returned_error\n"
                  "    fixtures::throwing_body\n" +
                  bed_summary(2, 3) + tear_downs);
}

// Set-ups run before the first test and tear-downs after the last, in name order and its
// reverse; a failed set-up stops the run, and the tear-downs run whatever happened.
TEST(ToolkitGlobalHooks, SetUpAndTearDownAroundTheRunWhateverTheOutcome) {
    const std::string one = "results::returns_nothing";
    const std::string passing = "\nrunning 1 test\ntest " + one + " ... ok\n";
    // The fail text is both the value handed to the bed and the label that tells the cases apart
    // when an expectation fails.
    struct Case {
        std::string fail;  // TOOLKIT_FAIL
        int status;
        std::string out;
        std::string err;
    };
    // A failed set-up leaves no "running" line and no summary, and open_second never starts, yet
    // both tear-downs print. A failed tear-down comes after a summary that counts one pass, and
    // still turns the exit status into 101. Both panics happen outside any test, so they go to
    // stderr under the thread name main. The tear-down's search text begins with the parenthesis,
    // so the expected column is that of the parenthesis and not of the name before it.
    const Case cases[] = {
        {"", 0, set_ups + passing + bed_summary(1, 0) + tear_downs, ""},
        {"set-up", 101, "set-up: open_first\n" + tear_downs,
         panic_report("main", position_of("KESTRO_GLOBAL_SETUP(open_first)"),
                      "uncaught exception of type std::runtime_error: no database") +
             hint + "error: a global set-up failed; no test was run\n"},
        {"tear-down", 101, set_ups + passing + bed_summary(1, 0) + tear_downs,
         panic_report("main", position_of("(\"could not close\")"), "could not close") + hint +
             "error: a global tear-down failed\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> env;
        // In the passing case the variable is not passed at all, rather than passed with an empty
        // value.
        if (!c.fail.empty()) {
            env.push_back("TOOLKIT_FAIL=" + c.fail);
        }
        const ProcessResult r = run_bed({"--exact", one}, env);
        EXPECT_EQ(r.exit_status, c.status) << c.fail;
        EXPECT_EQ(r.out, c.out) << c.fail;
        EXPECT_EQ(r.err, c.err) << c.fail;
    }
}

// Under process isolation the set-ups and tear-downs run in each test's child process, around
// its one test, and a failed set-up fails that test; the parent runs neither.
TEST(ToolkitGlobalHooks, UnderProcessIsolationTheyRunInEachChild) {
    const std::string one = "results::returns_nothing";
    // The section is the heading under which the test's output and name appear; rest is what
    // stands between the "running 1 test" line and that heading.
    struct Case {
        std::string fail;
        std::string section;
        std::string rest;
    };
    const Case cases[] = {
        {"", "successes", "test " + one + " ... ok\n"},
        {"set-up", "failures",
         "test " + one + " ... FAILED\n\nsuccesses:\n\nsuccesses:\n"},  // none, with --show-output
    };
    for (const Case& c : cases) {
        std::vector<std::string> env = {"KESTRO_TEST_ISOLATION=process"};
        if (!c.fail.empty()) {
            env.push_back("TOOLKIT_FAIL=" + c.fail);
        }
        const ProcessResult r = run_bed({"--show-output", "--exact", one}, env);
        // What the hooks print in the child becomes the captured output of its test. The panic of
        // a failed set-up is therefore expected in the test's section, and stderr stays empty,
        // unlike in a run within one process.
        const std::string child_output =
            c.fail.empty()
                ? set_ups + tear_downs
                : "set-up: open_first\n" +
                      panic_report("main", position_of("KESTRO_GLOBAL_SETUP(open_first)"),
                                   "uncaught exception of type std::runtime_error: no database") +
                      hint + tear_downs;
        EXPECT_EQ(r.exit_status, c.fail.empty() ? 0 : 101) << c.fail;
        EXPECT_EQ(r.err, "") << c.fail;
        // The text starts directly with the "running" line: hook output from the parent would come
        // before it and break the comparison. The heading occurs twice, first over the captured
        // output and then over the list of names.
        EXPECT_EQ(r.out, "\nrunning 1 test\n" + c.rest + "\n" + c.section + ":\n\n---- " + one +
                             " stdout ----\n" + child_output + "\n\n" + c.section + ":\n    " +
                             one + "\n" + (c.fail.empty() ? bed_summary(1, 0) : bed_summary(0, 1)))
            << c.fail;
    }
}

// Listing runs no test, so neither set-up nor tear-down.
TEST(ToolkitGlobalHooks, ListingRunsNeither) {
    // The filter is only the beginning of a name and matches one test, so the closing line has the
    // singular "1 test".
    const ProcessResult r = run_bed({"--list", "fixtures::first"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "fixtures::first_sees_a_fresh_journal: test\n\n1 test, 0 benchmarks\n");
}

// Writes the plural whatever the count, so it suits listings of two or more names. The names must
// be given in the order the bed prints them.
std::string list_of(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += name + ": test\n";
    }
    return text + "\n" + std::to_string(names.size()) + " tests, 0 benchmarks\n";
}

// Every row and every type is a test case of its own: listed under "{name}::{label}", unlabelled
// rows by their zero-filled index, a table whose rows cannot be built under its own name.
TEST(ToolkitTables, ListingNamesEveryRowAndType) {
    // The order is by text, which puts i32 before i8. The twelve squares need two digits, since
    // without the zero "10" would sort before "2"; trims has four rows, so one digit is enough for
    // "3". Listing the table that cannot be built is no error: the exit status stays 0.
    const ProcessResult r = run_bed({"--list", "tables::"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, list_of({"tables::holds_a_thousand::i32",
                              "tables::holds_a_thousand::i8",
                              "tables::holds_a_thousand::u64",
                              "tables::ignored_for_every_type::i32",
                              "tables::ignored_for_every_type::i8",
                              "tables::ignored_for_every_type::u64",
                              "tables::squares::00",
                              "tables::squares::01",
                              "tables::squares::02",
                              "tables::squares::03",
                              "tables::squares::04",
                              "tables::squares::05",
                              "tables::squares::06",
                              "tables::squares::07",
                              "tables::squares::08",
                              "tables::squares::09",
                              "tables::squares::10",
                              "tables::squares::11",
                              "tables::trims::3",
                              "tables::trims::empty",
                              "tables::trims::inner_space",
                              "tables::trims::tab_is_not_space",
                              "tables::unbuildable"}));
}

// One row, selected by its name, runs alone; its values are built in its own test.
TEST(ToolkitTables, FilterSelectsOneRow) {
    const std::string row = "tables::trims::tab_is_not_space";
    const ProcessResult r = run_bed({"--exact", row});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    // The doubled backslash is meant: the report shows the tab in escaped form, as a backslash and
    // a t. The scope line names the row, because the position is that of the check in the body
    // that all rows share.
    EXPECT_EQ(
        r.out,
        set_ups + "\nrunning 1 test\ntest " + row +
            " ... FAILED\n"
            "\nfailures:\n"
            "\n---- " +
            row + " stdout ----\nrows built\n" +
            panic_report(row, position_of("KESTRO_ASSERT_EQ(trim(row.input)"),
                         "assertion `left == right` failed\n  left: \"\\tx\"\n right: \"x\"\n"
                         " scope: row tab_is_not_space") +
            hint + "\n\nfailures:\n    " + row + "\n" + bed_summary(0, 1) + tear_downs);
}

// Each row and type is reported alone, with its own outcome: a failed check, a non-zero exit
// code, the failure of the row function itself, ignored rows.
TEST(ToolkitTables, RowsAndTypesAreReportedAlone) {
    // A test runs if any of the filters matches. "tables::squares::0" takes rows 00 to 09 and
    // leaves out 10 and 11, which gives 3 + 3 + 10 + 1 = 17 test cases.
    const ProcessResult r =
        run_bed({"tables::holds", "tables::ignored", "tables::squares::0", "tables::unbuildable"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    std::string squares;
    for (int i = 0; i < 10; ++i) {
        squares += "test tables::squares::0" + std::to_string(i) + " ... " +
                   (i == 7 ? "FAILED" : "ok") + "\n";
    }
    // The i8 value is -24 because 1000 modulo 256 is 232, and 232 - 256 = -24. Row 07 fails
    // through its exit code 7, without a panic, so the hint appears only after the i8 failure. The
    // summary adds up as 2 types and 9 squares passed, 3 failed and 3 ignored, again 17, and the
    // ignored ones are part of the number given to filtered_out.
    EXPECT_EQ(r.out,
              set_ups +
                  "\nrunning 17 tests\n"
                  "test tables::holds_a_thousand::i32 ... ok\n"
                  "test tables::holds_a_thousand::i8 ... FAILED\n"
                  "test tables::holds_a_thousand::u64 ... ok\n"
                  "test tables::ignored_for_every_type::i32 ... ignored, not yet\n"
                  "test tables::ignored_for_every_type::i8 ... ignored, not yet\n"
                  "test tables::ignored_for_every_type::u64 ... ignored, not yet\n" +
                  squares +
                  "test tables::unbuildable ... FAILED\n"
                  "\nfailures:\n"
                  "\n---- tables::holds_a_thousand::i8 stdout ----\n" +
                  panic_report("tables::holds_a_thousand::i8",
                               position_of("KESTRO_ASSERT_EQ(static_cast<long long>(value), 1000)"),
                               "assertion `left == right` failed\n  left: -24\n right: 1000\n"
                               " scope: type i8") +
                  hint +
                  "\n---- tables::squares::07 stdout ----\n"
                  "Error: the test returned a termination value with a non-zero status code (7) "
                  "which indicates a failure\n"
                  "\n---- tables::unbuildable stdout ----\n" +
                  panic_report("tables::unbuildable", position_of("KESTRO_TEST_TABLE(unbuildable"),
                               "uncaught exception of type std::runtime_error: no rows today") +
                  "\n\nfailures:\n"
                  "    tables::holds_a_thousand::i8\n"
                  "    tables::squares::07\n"
                  "    tables::unbuildable\n" +
                  summary(11, 3, 3, 0, filtered_out(17)) + tear_downs);
}

}  // namespace
}  // namespace kestro::testing
