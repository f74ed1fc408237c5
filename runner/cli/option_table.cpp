// The option table. The descriptions keep the line breaks and the 12-space indentation of their
// continuation lines as written here; the help layout re-flows them (see help.cpp).
#include <algorithm>
#include <array>

#include "runner/cli/options.hpp"

namespace kestro::runner {
namespace {

using enum OptionKind;

// Adjacent literals are joined as they stand, so a line of the text ends only at a "\n": the
// pieces "variable is " and "`VARIABLE=..." make one line of help. The 12 spaces are characters of
// the string itself, so changing them changes what the help layout receives. A string_view onto a
// literal stays valid for the whole program, which the table entry built from it relies on.
constexpr std::string_view report_time_description =
    "Show execution time of each test.\n"
    "\n"
    "            Threshold values for colorized output can be configured via\n"
    "            `KESTRO_TEST_TIME_UNIT`, `KESTRO_TEST_TIME_INTEGRATION` and\n"
    "            `KESTRO_TEST_TIME_DOCTEST` environment variables.\n"
    "\n"
    "            Expected format of environment variable is "
    "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "            Durations must be specified in milliseconds, e.g. `500,2000` means that "
    "the warn time\n"
    "            is 0.5 seconds, and the critical time is 2 seconds.\n"
    "\n"
    "            Not available for --format=terse";

// Names the same three variables as --report-time, but here the second number is the limit: with
// `500,2000` it is 2000 ms. The closing line break and 12 spaces are part of the description too.
constexpr std::string_view ensure_time_description =
    "Treat excess of the test execution time limit as error.\n"
    "\n"
    "            Threshold values for this option can be configured via\n"
    "            `KESTRO_TEST_TIME_UNIT`, `KESTRO_TEST_TIME_INTEGRATION` and\n"
    "            `KESTRO_TEST_TIME_DOCTEST` environment variables.\n"
    "\n"
    "            Expected format of environment variable is "
    "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "\n"
    "            `CRITICAL_TIME` here means the limit that should not be exceeded by test.\n"
    "            ";

// In the order the help text lists them.
constexpr auto listed = std::to_array<OptionSpec>({
    {'\0', "include-ignored", Flag, "", "Run ignored and not ignored tests", false},
    {'\0', "ignored", Flag, "", "Run only ignored tests", false},
    {'\0', "force-run-in-process", Flag, "", "Forces tests to run in-process when panic=abort",
     true},
    {'\0', "exclude-should-panic", Flag, "", "Excludes tests marked as should_panic", true},
    {'\0', "test", Flag, "", "Run tests and not benchmarks", false},
    {'\0', "bench", Flag, "", "Run benchmarks instead of tests", false},
    {'\0', "list", Flag, "", "List all tests and benchmarks", false},
    {'\0', "fail-fast", Flag, "", "Don't start new tests after the first failure", true},
    {'h', "help", Flag, "", "Display this message", false},
    {'\0', "logfile", Single, "PATH", "Write logs to the specified file (deprecated)", false},
    {'\0', "no-capture", Flag, "",
     "don't capture stdout/stderr of each task, allow printing directly", false},
    {'\0', "test-threads", Single, "n_threads",
     "Number of threads used for running tests in parallel", false},
    {'\0', "skip", Multi, "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)", false},
    {'q', "quiet", Flag, "",
     "Display one character per test instead of one line. Alias to --format=terse", false},
    {'\0', "exact", Flag, "", "Exactly match filters rather than by substring", false},
    {'\0', "color", Single, "auto|always|never",
     "Configure coloring of output:\n"
     "            auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "            always = always colorize output;\n"
     "            never  = never colorize output;",
     false},
    {'\0', "format", Single, "pretty|terse|json|junit",
     "Configure formatting of output:\n"
     "            pretty = Print verbose output;\n"
     "            terse  = Display one character per test;\n"
     "            json   = Output a json document;\n"
     "            junit  = Output a JUnit document",
     false},
    {'\0', "show-output", Flag, "", "Show captured stdout of successful tests", false},
    {'Z', "", Single, "unstable-options",
     "Enable nightly-only flags:\n"
     "            unstable-options = Allow use of experimental features",
     false},
    {'\0', "report-time", Flag, "", report_time_description, true},
    {'\0', "ensure-time", Flag, "", ensure_time_description, true},
    {'\0', "shuffle", Flag, "", "Run tests in random order", true},
    {'\0', "shuffle-seed", Single, "SEED",
     "Run tests in random order; seed the random number generator with SEED", true},
});

// Kept for old command lines; the help does not list them.
constexpr auto hidden = std::to_array<OptionSpec>({
    {'\0', "nocapture", Flag, "", "Deprecated, use `--no-capture`", false},
});

// Built during compilation by a lambda that is called on the spot. The array's size is the sum of
// the two lists, 23 + 1 = 24 entries, so an entry added to either list needs no change here.
constexpr auto table = [] {
    std::array<OptionSpec, listed.size() + hidden.size()> all{};
    // The inner copy runs first, and its `.out` is the position after the last listed entry. The
    // hidden entries therefore land behind the listed ones, `nocapture` at index 23.
    // listed_options() cuts the table at that point and would return the wrong entries if the
    // order changed.
    std::ranges::copy(hidden, std::ranges::copy(listed, all.begin()).out);
    return all;
}();

}  // namespace

// The span refers to an array with static storage, so callers may keep it, and the names and
// descriptions in it, for as long as the program runs.
std::span<const OptionSpec> option_table() {
    return table;
}

// Takes the leading 23 entries without copying. The command line is scanned against option_table()
// instead, so `--nocapture` is still known there though the help leaves it out.
std::span<const OptionSpec> listed_options() {
    return option_table().first(listed.size());
}

}  // namespace kestro::runner
