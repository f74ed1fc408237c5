// End-to-end runs of the library's test executable and its two broken variants, in the pretty
// and terse formats, on one test thread and on four.
#include <gtest/gtest.h>

#include "tests/e2e/report_support.hpp"

namespace kestro::testing {
namespace {

const std::string test_name = "tests::patch_grid_uses_valid_convolution_extent";

// Only the line for the test depends on the format: terse prints a bare dot with no newline,
// pretty a full line. The text from summary() follows either one unchanged.
std::string passing_report(bool terse) {
    return std::string("\nrunning 1 test\n") + (terse ? "." : "test " + test_name + " ... ok\n") +
           summary(1, 0, 0, 0, 0);
}

// Builds the whole failing output. Only the status line differs between formats; the captured
// panic and the closing list of failures are the same in both. `position` is "line:column", as in
// "303:9", and `message` may span lines but carries no final newline, because the note's text
// begins with one. The N in parentheses has to match what normalize_report leaves there.
std::string failing_report(bool terse, const std::string& position, const std::string& message) {
    return std::string("\nrunning 1 test\n") +
           (terse ? test_name + " --- FAILED\n" : "test " + test_name + " ... FAILED\n") +
           "\nfailures:\n"
           "\n---- " +
           test_name +
           " stdout ----\n"
           "\nthread '" +
           test_name + "' (N) panicked at crates/kestro-models/src/lib:" + position + ":\n" +
           message +
           "\nnote: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n"
           "\n"
           "\nfailures:\n"
           "    " +
           test_name + "\n" + summary(0, 1, 0, 0, 0);
}

// Passes no arguments, so it covers the default thread count, which the matrix below always sets
// explicitly.
TEST(ModelsExecutable, DefaultRunPassesWithThePrettyReport) {
    const ProcessResult r = run_executable("kestro_models_tests", {});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize_report(r.out), passing_report(false));
}

// A `status` of 0 selects passing_report, and then `position` and `message` are not read.
struct ReportCase {
    std::string executable;
    int status;
    std::string position;
    std::string message;
};

TEST(ModelsReports, WholeOutputInEveryFormatAndThreadCount) {
    const ReportCase cases[] = {
        ReportCase{"kestro_models_tests", 0, "", ""},
        ReportCase{"kestro_models_tests_image392", 101, "303:9",
                   "assertion `left == right` failed\n  left: 28\n right: 27"},
        ReportCase{"kestro_models_tests_patch0", 101, "303:20", "attempt to divide by zero"}};
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.executable);
        for (const bool terse : {false, true}) {
            for (const std::string threads : {"1", "4"}) {
                std::vector<std::string> args = {"--test-threads", threads};
                if (terse) {
                    args.push_back("--format=terse");
                }
                const ProcessResult r = run_executable(c.executable, args);
                const std::string expected = c.status == 0
                                                 ? passing_report(terse)
                                                 : failing_report(terse, c.position, c.message);
                EXPECT_EQ(r.exit_status, c.status) << (terse ? "terse " : "pretty ") << threads;
                // Holds for the failing executables too: their panic text is expected in the
                // report on standard output.
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(normalize_report(r.out), expected)
                    << (terse ? "terse " : "pretty ") << threads;
            }
        }
    }
}

TEST(ModelsExecutable, ListingInEachFormat) {
    const std::string pretty = test_name + ": test\n\n1 test, 0 benchmarks\n";
    // A junit listing equals the pretty one, terse drops the count, and a filter that matches
    // nothing leaves the count without a blank line before it.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--list"}, pretty},
        {{"--list", "-Z", "unstable-options", "--format", "junit"}, pretty},
        {{"--list", "--format", "terse"}, test_name + ": test\n"},
        {{"--list", "nothing-matches"}, "0 tests, 0 benchmarks\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r =
            run_executable("kestro_models_tests", c.args, {"KESTRO_UNSTABLE_OPTIONS=1"});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        // Compared without normalize_report, since the expected listings hold no times or thread
        // ids. The last argument differs in each case, so it identifies the one that failed.
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
}

}  // namespace
}  // namespace kestro::testing
