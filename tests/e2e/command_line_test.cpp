// The command line end to end through the library's test executable: refusals, the help, the
// --logfile warning and the fatal errors of malformed environment settings.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "runner/cli/options.hpp"
#include "tests/support/run_output.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

// Runs one prebuilt test executable as a child process per case and compares its exit status and
// its whole stderr, and in nearly every test its whole stdout. Two kinds of ending share status
// 101 and differ only in stderr: a refused option gives a single "error: " line, a fatal error
// gives a panic report with a thread id and source position. Panic reports pass through
// normalize_thread_id and run summaries through normalize_time before the comparison, so only the
// parts that vary between runs or edits are masked. The tests share constants but no state, so
// their order doesn't matter.
const std::string executable = "kestro_models_tests";

ProcessResult run_models(const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env = {}) {
    return run_executable(executable, args, extra_env);
}

// The thread id, and the line and column of the runner's own panics, which move whenever the
// runner's sources are edited.
std::string normalize_thread_id(std::string text) {
    text = normalize_between(std::move(text), "thread 'main' (", ")", "N");
    // The path may hold at most one directory below runner/, in lowercase letters only, and the
    // file name only lowercase letters and underscores. runner/entry.cpp and
    // runner/cli/options.cpp match; a deeper directory or a digit in the name would leave the real
    // line and column in the text and the comparisons would fail.
    static const std::regex runner_position(
        "(panicked at runner/(?:[a-z]+/)?[a-z_]+\\.cpp):[0-9]+:[0-9]+:");
    // $1 keeps the path, so a moved or renamed source file still fails the test: "panicked at
    // runner/entry.cpp:40:9:" becomes "panicked at runner/entry.cpp:L:C:".
    return std::regex_replace(text, runner_position, "$1:L:C:");
}

std::string normalize_time(std::string text) {
    return normalize_between(std::move(text), "finished in ", "s\n", "0.00");
}

// Ends each fatal report expected here. Refusals don't carry it, which the exact comparison of
// their stderr also checks.
const std::string backtrace_note =
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n";

// The executable holds exactly one test. Adding or renaming one changes this text and also the run
// output expected with --test-threads.
const std::string list_output =
    "tests::patch_grid_uses_valid_convolution_extent: test\n"
    "\n"
    "1 test, 0 benchmarks\n";

// The message is stored without the "error: " prefix and the line end, which the loop adds. The
// label only names the case in a failure's trace.
struct RefusalCase {
    std::string label;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
};

TEST(CommandLineRefusal, EndsWithTheMessageAndStatus101) {
    const RefusalCase cases[] = {
        RefusalCase{"unknown_option", {"--bogus"}, {}, "Unrecognized option: 'bogus'"},
        RefusalCase{
            "missing_value", {"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
        RefusalCase{
            "zero_threads", {"--test-threads=0"}, {}, "argument for --test-threads must not be 0"},
        RefusalCase{"exclusive_ignored_modes",
                    {"--include-ignored", "--ignored"},
                    {},
                    "the options --include-ignored and --ignored are mutually exclusive"},
        RefusalCase{"switch_without_permission",
                    {"-Z", "unstable-options"},
                    {},
                    "the option `Z` is only accepted on the nightly compiler"},
        RefusalCase{"json_without_switch",
                    {"--format", "json"},
                    {},
                    "The \"json\" format is only accepted on the nightly compiler with -Z "
                    "unstable-options"},
        // A refusal after --logfile: no warning and no log file.
        RefusalCase{"refusal_after_logfile",
                    {"--logfile", "/dev/null", "--color", "AUTO"},
                    {},
                    "argument for --color must be auto, always, or never (was AUTO)"}};
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = run_models(c.args, c.env);
        EXPECT_EQ(r.exit_status, 101);
        EXPECT_EQ(r.err, "error: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(CommandLineHelp, PrintsTheHelpAndEndsWithStatus0) {
    // Help wins over arguments that would be refused without it: a thread count of 0 after -h, and
    // the two exclusive ignored modes even when they stand before --help.
    const std::vector<std::string> cases[] = {
        std::vector<std::string>{"--help"}, std::vector<std::string>{"-h", "--test-threads", "0"},
        std::vector<std::string>{"--include-ignored", "--ignored", "--help"}};
    for (const std::vector<std::string>& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        // The zero is fatal once a run starts, so status 0 here also shows that help ends the
        // process before the variable is read.
        const ProcessResult r = run_models(c, {"KESTRO_TEST_THREADS=0"});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, runner::help_text(build_path(executable)));
        EXPECT_EQ(r.err, "");
    }
}

// The arguments are checked before any of them is scanned, so the unknown option is not reported.
TEST(CommandLineArguments, NonUtf8ArgumentIsFatal) {
    // The bad byte is argument 1 because the program's own path is argument 0. The message shows
    // it escaped, as the four characters \xff.
    const ProcessResult r = run_models({"\xff", "--bogus"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(normalize_thread_id(r.err),
              "\nthread 'main' (N) panicked at runner/entry.cpp:L:C:\n"
              "argument 1 is not valid UTF-8: \\xff\n" +
                  backtrace_note);
    EXPECT_EQ(r.out, "");
}

// Help that never reached its reader is no success.
TEST(CommandLineHelpOnFullDevice, IsAFailureWithStatus101) {
    // The process is described by hand because run_models has no way to redirect stdout. Writes to
    // /dev/full fail with ENOSPC, which is error 28 in the expected text.
    ProcessSpec process;
    process.argv = {build_path(executable), "--help"};
    process.env = clean_environment();
    process.stdout_path = "/dev/full";
    const ProcessResult r = run_process(process);
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(normalize_thread_id(r.err),
              "\nthread 'main' (N) panicked at runner/cli/options.cpp:L:C:\n"
              "failed printing to stdout: storage full: No space left on device (os error 28)\n" +
                  backtrace_note);
}

TEST(CommandLineEnvironment, ZeroThreadVariableIsFatalWhenARunStarts) {
    const ProcessResult r = run_models({}, {"KESTRO_TEST_THREADS=0"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(normalize_thread_id(r.err),
              "\nthread 'main' (N) panicked at runner/cli/settings_env.cpp:L:C:\n"
              "KESTRO_TEST_THREADS is `0`, should be a positive integer.\n" +
                  backtrace_note);
    // Empty stdout shows that the run ended before even its "running 1 test" header was printed.
    EXPECT_EQ(r.out, "");
}

TEST(CommandLineEnvironment, ThreadVariableIsNotReadWithTestThreads) {
    // The same value that is fatal without the option, so a normal run proves that the option
    // keeps the variable from being consulted.
    const ProcessResult r = run_models({"--test-threads", "1"}, {"KESTRO_TEST_THREADS=0"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize_time(r.out),
              "\n"
              "running 1 test\n"
              "test tests::patch_grid_uses_valid_convolution_extent ... ok\n" +
                  summary(1, 0, 0, 0, 0));
}

TEST(CommandLineEnvironment, ThreadVariableIsNotReadInListMode) {
    const ProcessResult r = run_models({"--list"}, {"KESTRO_TEST_THREADS=0"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, list_output);
}

TEST(CommandLineEnvironment, WarnAboveCriticalTimeIsFatalWhileParsing) {
    // The first number is the warn time and the second the critical time, so 500 above 200 breaks
    // the rule. KESTRO_UNSTABLE_OPTIONS=1 is needed to get that far: without it -Z itself is
    // refused, as in the switch_without_permission case.
    const ProcessResult r =
        run_models({"-Z", "unstable-options", "--report-time"},
                   {"KESTRO_UNSTABLE_OPTIONS=1", "KESTRO_TEST_TIME_UNIT=500,200"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(normalize_thread_id(r.err),
              "\nthread 'main' (N) panicked at runner/cli/settings_env.cpp:L:C:\n"
              "Test execution warn time should be less or equal to the critical time\n" +
                  backtrace_note);
    EXPECT_EQ(r.out, "");
}

TEST(CommandLineLogfile, WarnsWithoutLineEnd) {
    const ProcessResult r = run_models({"--list", "--logfile", "/dev/null"});
    EXPECT_EQ(r.exit_status, 0);
    // The comparison is exact, so a newline added after the warning would fail it.
    EXPECT_EQ(r.err, "warning: `--logfile` is deprecated");
    EXPECT_EQ(r.out, list_output);
}

}  // namespace
}  // namespace kestro::testing
