// The help: when it is shown, its exact text, and the option table it is made from.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "runner/cli/options.hpp"
#include "tests/unit/options_testing.hpp"

namespace kestro::runner {
namespace {

using namespace options_testing;

// ---------------------------------------------------------------------------------------------
// Help

TEST(HelpRequest, ShowsTheHelpBeforeAnyOtherCheckAndReadsNoVariable) {
    // Short, long and bundled spellings count alike: -qh is -q and -h together, and --h works too.
    // Other rows put --help next to something that has a check of its own, such as an unlisted
    // format, a thread count of 0, or -Z without its permission variable in the environment. The
    // help must win over all of them, also when it comes last, as after --include-ignored
    // --ignored.
    const std::vector<std::string> cases[] = {
        std::vector<std::string>{"--help"},
        std::vector<std::string>{"-h"},
        std::vector<std::string>{"--h"},
        std::vector<std::string>{"-qh"},
        std::vector<std::string>{"filter", "--help"},
        std::vector<std::string>{"--help", "--test-threads", "0"},
        std::vector<std::string>{"--help", "--format=xml"},
        std::vector<std::string>{"--help", "-Z", "unstable-options"},
        std::vector<std::string>{"--help", "-Z", "unstable-options", "--report-time"},
        std::vector<std::string>{"--include-ignored", "--ignored", "--help"},
        std::vector<std::string>{"--help", "--logfile", "out.txt"}};
    for (const std::vector<std::string>& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        std::vector<std::string> reads;
        // Values that would refuse or panic if anything past the scan looked at them.
        const Env env{{"KESTRO_TEST_NOCAPTURE", "1"},
                      {"KESTRO_TEST_SHUFFLE_SEED", "x"},
                      {"KESTRO_TEST_TIME_UNIT", "5"}};
        const ParsedCommandLine parsed = parse(c, env, &reads);
        EXPECT_TRUE(std::holds_alternative<HelpShown>(parsed.result));
        // The text that help_text makes is handed back in the result for standard output; parse
        // runs with prog as the program name.
        EXPECT_EQ(parsed.standard_output, help_text("prog"));
        // Holds for the deprecated --logfile as well: with --help present it leaves no notice
        // behind.
        EXPECT_EQ(parsed.standard_error, "");
        // Not even the permission for -Z unstable-options is looked up, though two of the rows
        // give that switch.
        EXPECT_TRUE(reads.empty());
    }
}

TEST(HelpText, UsageLineShowsTheProgramPathUnchanged) {
    // The path comes from the first argument and goes in as it is, with its space and without
    // quotes or shortening to the last part. The lookup answers that no variable is set, which is
    // enough here since help needs none.
    const ParsedCommandLine parsed =
        parse_command_line_with(std::vector<std::string>{"./build dir/t", "-h"},
                                [](std::string_view) { return std::nullopt; });
    EXPECT_TRUE(parsed.standard_output.starts_with(
        "Usage: ./build dir/t [OPTIONS] [FILTERS...]\n\nOptions:\n"));
}

TEST(HelpText, IsExactlyThis) {
    // Every space counts. Descriptions begin at column 24, counted from 0: the -Z row fills
    // exactly 24 characters with its trailing space, so its text follows on the same row, while
    // --include-ignored reaches 26 and its text starts on the next one. That row and the ones for
    // --force-run-in-process and --exclude-should-panic end in a space, which an editor that
    // strips line ends would remove and so break the test. Aligned columns in the stored
    // descriptions shrink to single spaces here, for example before the equals sign of auto.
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

// What the table says of an entry, as a line: "quiet/-q flag", "shuffle-seed single SEED
// unstable".
std::string entry_line(const OptionSpec& option) {
    std::string line(main_name(option));
    // The letter is added only beside a long name; an entry such as Z would otherwise come out as
    // Z/-Z.
    if (option.short_name != '\0' && !option.long_name.empty()) {
        line += std::string("/-") + option.short_name;
    }
    line += option.kind == OptionKind::Flag     ? " flag"
            : option.kind == OptionKind::Single ? " single"
                                                : " multi";
    if (!option.hint.empty()) {
        line += " " + std::string(option.hint);
    }
    return line + (option.unstable ? " unstable" : "");
}

// The spelling of an entry on a command line, with a valid value when it takes one: the first
// choice its hint names, a number, or a word.
std::vector<std::string> given(const OptionSpec& option) {
    // One dash with the letter when there is no long name, two dashes with the long name
    // otherwise; a letter beside a long name is not used.
    std::vector<std::string> arguments{option.long_name.empty()
                                           ? std::string("-") + option.short_name
                                           : "--" + std::string(option.long_name)};
    if (option.kind != OptionKind::Flag) {
        const std::string_view hint = option.hint;
        // A hint with bars lists the choices, so auto|always|never gives auto and
        // pretty|terse|json|junit gives pretty. n_threads and SEED need a number and get 7, while
        // PATH and FILTER get x. An option with a new kind of hint also gets x, which its own
        // check may refuse. The argument is a string_view, from which std::string is built only
        // explicitly; emplace_back does that, push_back would not compile.
        arguments.emplace_back(hint.contains('|') ? hint.substr(0, hint.find('|'))
                               : hint == "n_threads" || hint == "SEED" ? "7"
                                                                       : "x");
    }
    return arguments;
}

TEST(OptionTable, NamesAreUnique) {
    // Long and short names share one set but keep their dashes, so a long name of one letter would
    // not clash with the same short letter.
    std::set<std::string> names;
    for (const OptionSpec& option : option_table()) {
        if (!option.long_name.empty()) {
            EXPECT_TRUE(names.insert("--" + std::string(option.long_name)).second)
                << option.long_name;
        }
        // A zero character marks an entry without a short name; without this test the second such
        // entry would count as a duplicate.
        if (option.short_name != '\0') {
            EXPECT_TRUE(names.insert(std::string("-") + option.short_name).second)
                << option.short_name;
        }
    }
}

// The help lists the entries in table order, each on its own row; the hidden end of the table
// ("--nocapture") is accepted but not listed.
TEST(OptionTable, HelpOrderIsTableOrderWithTheHiddenEntriesLast) {
    const std::string help = help_text("prog");
    // Each search starts behind the row found before. An entry listed too early is thus not found
    // any more, which is how the test notices a wrong order.
    std::size_t from = 0;
    for (const OptionSpec& option : listed_options()) {
        // The blank after the name keeps --test from matching --test-threads, and --shuffle from
        // matching --shuffle-seed. It also passes over mentions in descriptions such as
        // --format=terse. An entry with a letter only is found by the four-space indent before its
        // dash.
        const std::string row = option.long_name.empty()
                                    ? std::string("    -") + option.short_name + " "
                                    : " --" + std::string(option.long_name) + " ";
        const std::size_t at = help.find(row, from);
        // Must end the test: npos plus the row length would wrap around to a small offset and the
        // later searches would mean nothing.
        ASSERT_NE(at, std::string::npos) << entry_line(option) << " after offset " << from;
        from = at + row.size();
    }
    // The listed entries are the front part of the table, so what follows their count is the
    // hidden remainder.
    const auto hidden = option_table().subspan(listed_options().size());
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(entry_line(hidden[0]), "nocapture flag");
    // The listed spelling --no-capture does not contain this text, so a find would mean the hidden
    // entry had slipped in.
    EXPECT_EQ(help.find("--nocapture"), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<Settings>(parse({"--nocapture"}, {}).result));
    // Together with the hidden one this makes 24 entries; adding an option means changing this
    // number.
    EXPECT_EQ(listed_options().size(), 23u);
}

// Each unstable entry is refused without -Z unstable-options, with the message naming it as a
// flag or an option, and accepted with it; the stable ones are accepted without it.
TEST(OptionTable, EveryUnstableEntryIsRefusedWithoutTheSwitch) {
    std::vector<std::string> unstable;
    for (const OptionSpec& option : option_table()) {
        const std::vector<std::string> alone = given(option);
        if (option.long_name == "help" || option.short_name == 'Z') {
            continue;  // help ends the parse; -Z is the switch itself
        }
        const ParsedCommandLine without = parse(alone, {});
        if (!option.unstable) {
            EXPECT_TRUE(std::holds_alternative<Settings>(without.result)) << entry_line(option);
            continue;
        }
        unstable.push_back(entry_line(option));
        const auto* refused = std::get_if<Refused>(&without.result);
        ASSERT_NE(refused, nullptr) << entry_line(option);
        // The name appears without dashes and the word after it follows the kind: "shuffle" is
        // called a flag, "shuffle-seed" an option.
        EXPECT_EQ(refused->message,
                  "The \"" + std::string(option.long_name) + "\" " +
                      (option.kind == OptionKind::Flag ? "flag" : "option") +
                      " is only accepted on the nightly compiler with -Z unstable-options")
            << entry_line(option);
        std::vector<std::string> with{"-Z", "unstable-options"};
        with.insert(with.end(), alone.begin(), alone.end());
        EXPECT_TRUE(
            std::holds_alternative<Settings>(parse(with, {{nightly_permission, ""}}).result))
            << entry_line(option);
    }
    // Guards the unstable marks themselves. An entry that lost its mark could pass the loop above
    // as a stable one, and one that gained it could be refused there as expected; this list
    // notices either change. It is in table order, so moving an unstable entry changes it too.
    EXPECT_EQ(unstable, (std::vector<std::string>{
                            "force-run-in-process flag unstable",
                            "exclude-should-panic flag unstable",
                            "fail-fast flag unstable",
                            "report-time flag unstable",
                            "ensure-time flag unstable",
                            "shuffle flag unstable",
                            "shuffle-seed single SEED unstable",
                        }));
}

// The stored description of the entry whose main name is `name`.
std::string_view description_of(std::string_view name) {
    for (const OptionSpec& option : option_table()) {
        if (main_name(option) == name) {
            return option.description;
        }
    }
    // ADD_FAILURE records the failure and goes on; the fatal macros return without a value and so
    // cannot be used in a function that returns one.
    ADD_FAILURE() << "no entry " << name;
    return {};
}

// The help re-flows descriptions, so it cannot show the stored indentation and blank lines.
TEST(OptionTable, KeepsTheStoredLinesOfMultiLineDescriptions) {
    // The stored text lines up its equals signs, with auto followed by three spaces, and indents
    // each choice; the help prints the same lines with single spaces.
    EXPECT_EQ(description_of("color"),
              "Configure coloring of output:\n"
              "            auto   = colorize if stdout is a tty and tests are run on serially "
              "(default);\n"
              "            always = always colorize output;\n"
              "            never  = never colorize output;");
    EXPECT_EQ(description_of("format"),
              "Configure formatting of output:\n"
              "            pretty = Print verbose output;\n"
              "            terse  = Display one character per test;\n"
              "            json   = Output a json document;\n"
              "            junit  = Output a JUnit document");
    EXPECT_EQ(description_of("Z"),
              "Enable nightly-only flags:\n"
              "            unstable-options = Allow use of experimental features");
    // The blank lines between paragraphs are kept in the table and dropped by the help. The help
    // keeps the other line breaks and adds its own where a line is too long: the first threshold
    // line is split there before "configured via".
    EXPECT_EQ(description_of("report-time"),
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
    // The text ends with a line break and an indent after the last sentence. Both are part of the
    // stored description and would be easy to lose in tidying; the help shows no trace of them, as
    // --shuffle follows directly.
    EXPECT_EQ(description_of("ensure-time"),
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
    // The help does not list this entry, so its description has to be checked here.
    EXPECT_EQ(description_of("nocapture"), "Deprecated, use `--no-capture`");
}

}  // namespace
}  // namespace kestro::runner
