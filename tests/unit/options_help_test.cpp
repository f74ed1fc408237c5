// The help: when it is shown, its exact text, and the option table it is made from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/cli/options.hpp"
#include "tests/unit/options_testing.hpp"

namespace kestro::runner {
namespace {

using namespace options_testing;

// ---------------------------------------------------------------------------------------------
// Help

class HelpRequest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(HelpRequest, ShowsTheHelpBeforeAnyOtherCheckAndReadsNoVariable) {
    std::vector<std::string> reads;
    // Values that would refuse or panic if anything past the scan looked at them.
    const Env env{{"KESTRO_TEST_NOCAPTURE", "1"},
                  {"KESTRO_TEST_SHUFFLE_SEED", "x"},
                  {"KESTRO_TEST_TIME_UNIT", "5"}};
    const ParsedCommandLine parsed = parse(GetParam(), env, &reads);
    EXPECT_TRUE(std::holds_alternative<HelpShown>(parsed.result));
    EXPECT_EQ(parsed.standard_output, help_text("prog"));
    EXPECT_EQ(parsed.standard_error, "");
    EXPECT_TRUE(reads.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, HelpRequest,
    ::testing::Values(std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                      std::vector<std::string>{"--h"}, std::vector<std::string>{"-qh"},
                      std::vector<std::string>{"filter", "--help"},
                      std::vector<std::string>{"--help", "--test-threads", "0"},
                      std::vector<std::string>{"--help", "--format=xml"},
                      std::vector<std::string>{"--help", "-Z", "unstable-options"},
                      std::vector<std::string>{"--help", "-Z", "unstable-options", "--report-time"},
                      std::vector<std::string>{"--include-ignored", "--ignored", "--help"},
                      std::vector<std::string>{"--help", "--logfile", "out.txt"}));

TEST(HelpText, UsageLineShowsTheProgramPathUnchanged) {
    const ParsedCommandLine parsed =
        parse_command_line_with(std::vector<std::string>{"./build dir/t", "-h"},
                                [](std::string_view) { return std::nullopt; });
    EXPECT_TRUE(parsed.standard_output.starts_with(
        "Usage: ./build dir/t [OPTIONS] [FILTERS...]\n\nOptions:\n"));
}

TEST(HelpText, IsExactlyThis) {
    const std::string expected =
        R"(Usage: /bin/t [OPTIONS] [FILTERS...]

Options:
        --include-ignored 
                        Run ignored and not ignored tests
        --ignored       Run only ignored tests
        --force-run-in-process 
                        Forces tests to run in-process when panic=abort
        --exclude-should-panic 
                        Excludes tests marked as should_panic
        --test          Run tests and not benchmarks
        --bench         Run benchmarks instead of tests
        --list          List all tests and benchmarks
        --fail-fast     Don't start new tests after the first failure
    -h, --help          Display this message
        --logfile PATH  Write logs to the specified file (deprecated)
        --no-capture    don't capture stdout/stderr of each task, allow
                        printing directly
        --test-threads n_threads
                        Number of threads used for running tests in parallel
        --skip FILTER   Skip tests whose names contain FILTER (this flag can
                        be used multiple times)
    -q, --quiet         Display one character per test instead of one line.
                        Alias to --format=terse
        --exact         Exactly match filters rather than by substring
        --color auto|always|never
                        Configure coloring of output:
                        auto = colorize if stdout is a tty and tests are run
                        on serially (default);
                        always = always colorize output;
                        never = never colorize output;
        --format pretty|terse|json|junit
                        Configure formatting of output:
                        pretty = Print verbose output;
                        terse = Display one character per test;
                        json = Output a json document;
                        junit = Output a JUnit document
        --show-output   Show captured stdout of successful tests
    -Z unstable-options Enable nightly-only flags:
                        unstable-options = Allow use of experimental features
        --report-time   Show execution time of each test.
                        Threshold values for colorized output can be
                        configured via
                        `KESTRO_TEST_TIME_UNIT`,
                        `KESTRO_TEST_TIME_INTEGRATION` and
                        `KESTRO_TEST_TIME_DOCTEST` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        Durations must be specified in milliseconds, e.g.
                        `500,2000` means that the warn time
                        is 0.5 seconds, and the critical time is 2 seconds.
                        Not available for --format=terse
        --ensure-time   Treat excess of the test execution time limit as
                        error.
                        Threshold values for this option can be configured via
                        `KESTRO_TEST_TIME_UNIT`,
                        `KESTRO_TEST_TIME_INTEGRATION` and
                        `KESTRO_TEST_TIME_DOCTEST` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        `CRITICAL_TIME` here means the limit that should not
                        be exceeded by test.
        --shuffle       Run tests in random order
        --shuffle-seed SEED
                        Run tests in random order; seed the random number
                        generator with SEED


The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order. Pass the generated "shuffle seed" to
--shuffle-seed to run the tests in the same order again. Note that
--shuffle and --shuffle-seed do not affect whether the tests are run in
parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag to a value other than "0".
Logging is not captured by default.

Test Attributes:

    `KESTRO_TEST(name)`              - declares a test to be run; the test
                                       function takes no arguments.
    `KESTRO_BENCH(name)`             - declares a benchmark to be run; the
                                       function takes one argument, the
                                       benchmark handle
                                       `kestro::runner::Bencher& bencher`.
    `KESTRO_SHOULD_PANIC("message")` - on a test: it passes only if its code
                                       panics (an assertion failure or an
                                       explicit panic). The message may be
                                       left out; when given, the panic
                                       message must contain it.
    `KESTRO_IGNORE`                  - on a test: the test is ignored during
                                       normal runs. Run with --ignored or
                                       --include-ignored to run these tests.
)";
    EXPECT_EQ(help_text("/bin/t"), expected);
}

// ---------------------------------------------------------------------------------------------
// The option table

TEST(OptionTable, HasTheEntriesInHelpOrderWithTheHiddenOneLast) {
    std::string listing;
    for (const OptionSpec& option : option_table()) {
        listing += std::string(main_name(option));
        if (option.short_name != '\0' && !option.long_name.empty()) {
            listing += std::string("/-") + option.short_name;
        }
        listing += option.kind == OptionKind::Flag     ? " flag"
                   : option.kind == OptionKind::Single ? " single"
                                                       : " multi";
        if (!option.hint.empty()) {
            listing += " " + std::string(option.hint);
        }
        if (option.unstable) {
            listing += " unstable";
        }
        listing += "\n";
    }
    EXPECT_EQ(listing,
              "include-ignored flag\n"
              "ignored flag\n"
              "force-run-in-process flag unstable\n"
              "exclude-should-panic flag unstable\n"
              "test flag\n"
              "bench flag\n"
              "list flag\n"
              "fail-fast flag unstable\n"
              "help/-h flag\n"
              "logfile single PATH\n"
              "no-capture flag\n"
              "test-threads single n_threads\n"
              "skip multi FILTER\n"
              "quiet/-q flag\n"
              "exact flag\n"
              "color single auto|always|never\n"
              "format single pretty|terse|json|junit\n"
              "show-output flag\n"
              "Z single unstable-options\n"
              "report-time flag unstable\n"
              "ensure-time flag unstable\n"
              "shuffle flag unstable\n"
              "shuffle-seed single SEED unstable\n"
              "nocapture flag\n");
    EXPECT_EQ(listed_options().size(), 23u);
}

// The help re-flows descriptions, so it cannot show the stored indentation and blank lines.
TEST(OptionTable, KeepsTheStoredLinesOfMultiLineDescriptions) {
    const auto table = option_table();
    EXPECT_EQ(table[15].description,
              "Configure coloring of output:\n"
              "            auto   = colorize if stdout is a tty and tests are run on serially "
              "(default);\n"
              "            always = always colorize output;\n"
              "            never  = never colorize output;");
    EXPECT_EQ(table[16].description,
              "Configure formatting of output:\n"
              "            pretty = Print verbose output;\n"
              "            terse  = Display one character per test;\n"
              "            json   = Output a json document;\n"
              "            junit  = Output a JUnit document");
    EXPECT_EQ(table[18].description,
              "Enable nightly-only flags:\n"
              "            unstable-options = Allow use of experimental features");
    EXPECT_EQ(table[19].description,
              "Show execution time of each test.\n"
              "\n"
              "            Threshold values for colorized output can be configured via\n"
              "            `KESTRO_TEST_TIME_UNIT`, `KESTRO_TEST_TIME_INTEGRATION` and\n"
              "            `KESTRO_TEST_TIME_DOCTEST` environment variables.\n"
              "\n"
              "            Expected format of environment variable is "
              "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
              "            Durations must be specified in milliseconds, e.g. `500,2000` means "
              "that the warn time\n"
              "            is 0.5 seconds, and the critical time is 2 seconds.\n"
              "\n"
              "            Not available for --format=terse");
    EXPECT_EQ(table[20].description,
              "Treat excess of the test execution time limit as error.\n"
              "\n"
              "            Threshold values for this option can be configured via\n"
              "            `KESTRO_TEST_TIME_UNIT`, `KESTRO_TEST_TIME_INTEGRATION` and\n"
              "            `KESTRO_TEST_TIME_DOCTEST` environment variables.\n"
              "\n"
              "            Expected format of environment variable is "
              "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
              "\n"
              "            `CRITICAL_TIME` here means the limit that should not be exceeded by "
              "test.\n"
              "            ");
    EXPECT_EQ(table[23].description, "Deprecated, use `--no-capture`");
}

}  // namespace
}  // namespace kestro::runner
