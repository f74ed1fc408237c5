// Where the report goes: colour sequences (through a pipe, on a pseudo-terminal), the log file in
// run and list mode, and the write errors that end a run.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "runtime/io/io.hpp"
#include "tests/e2e/report_support.hpp"
#include "tests/support/faulty_child.hpp"
#include "tests/support/files.hpp"

namespace kestro::testing {
namespace {

// The one test in both kestro_models_tests, where it passes, and kestro_models_tests_image392,
// where it fails under the same name.
const std::string test_name = "tests::patch_grid_uses_valid_convolution_extent";

// Asks the system's terminal database for a control sequence, so that the expected colours are not
// written out by hand. The -T option fixes the terminal type whatever TERM this process has. If
// the pipe cannot be opened, the result is empty.
std::string tput(const std::string& arguments) {
    std::string out;
    FILE* pipe = popen(("tput -T xterm-256color " + arguments).c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[128];
    std::size_t n;
    // With an element size of 1, fread returns a number of bytes, so a short last block is
    // appended at its true length; the buffer has no terminating null to rely on.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    // This waits for the command to end and frees the stream. The exit status is not looked at, so
    // a failing tput shows only through its missing output.
    pclose(pipe);
    return out;
}

// Without tput's sequences this would return the bare word and the comparison would expect
// uncoloured output, which is why the first colour test asserts that tput gives something. Colour
// 2 is green and 1 is red.
std::string colored(const std::string& word, int colour) {
    return tput("setaf " + std::to_string(colour)) + word + tput("sgr0");
}

// `word` may already carry colour sequences, so `ok` alone chooses the counts. The time is the
// fixed 0.00s because the text is compared with output that went through normalize_report.
std::string summary_line(bool ok, const std::string& word) {
    return "\ntest result: " + word + ". " + (ok ? "1 passed; 0 failed" : "0 passed; 1 failed") +
           "; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n";
}

TEST(ReportColour, AlwaysWithAKnownTermColoursAPipe) {
    ASSERT_FALSE(tput("sgr0").empty()) << "tput must know xterm-256color";
    const ProcessResult pass =
        run_executable("kestro_models_tests", {"--color", "always"}, {"TERM=xterm-256color"});
    EXPECT_EQ(pass.exit_status, 0);
    EXPECT_EQ(normalize_report(pass.out), "\nrunning 1 test\ntest " + test_name + " ... " +
                                              colored("ok", 2) + "\n" +
                                              summary_line(true, colored("ok", 2)));

    // In the failing run just the two ends are compared: the start up to the `failures:` heading
    // and the summary. The failure's own text between them is left open.
    const ProcessResult fail = run_executable("kestro_models_tests_image392",
                                              {"--color", "always", "-q"}, {"TERM=xterm-256color"});
    EXPECT_EQ(fail.exit_status, 101);
    const std::string out = normalize_report(fail.out);
    EXPECT_TRUE(out.starts_with("\nrunning 1 test\n" + test_name + " --- " + colored("FAILED", 1) +
                                "\n\nfailures:\n"))
        << out;
    EXPECT_TRUE(out.ends_with(summary_line(false, colored("FAILED", 1)))) << out;
}

TEST(ReportColour, TerseMarkIsColouredAndNothingElse) {
    const ProcessResult r =
        run_executable("kestro_models_tests", {"--color", "always", "-q"}, {"TERM=xterm-256color"});
    // The whole output is compared, so a sequence around the run-start line or the counts would
    // also make this fail.
    EXPECT_EQ(normalize_report(r.out),
              "\nrunning 1 test\n" + colored(".", 2) + summary_line(true, colored("ok", 2)));
}

TEST(ReportColour, NoSequencesWithoutADescriptionOrWhenNever) {
    // The rows in turn: no TERM given, a TERM without a terminal description, `never` against a
    // known terminal, and the default setting. The first two show that `always` still needs a
    // description to take the sequences from.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
    } cases[] = {
        {{"--color", "always"}, {}},
        {{"--color", "always"}, {"TERM=no-such-terminal-kestro"}},
        {{"--color", "never"}, {"TERM=xterm-256color"}},
        {{}, {"TERM=xterm-256color"}},  // auto, and a pipe is no terminal
    };
    for (const auto& c : cases) {
        const ProcessResult r = run_executable("kestro_models_tests", c.args, c.env);
        EXPECT_EQ(r.exit_status, 0);
        // Terminal sequences begin with the escape byte, so its absence rules them out without
        // naming each one.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    }
}

TEST(ReportColour, AutoColoursARealTerminalUnlessNoCapture) {
    ProcessSpec process = executable_spec("kestro_models_tests", {}, {"TERM=xterm-256color"});
    process.stdout_terminal = true;
    const ProcessResult on_terminal = run_process(process);
    EXPECT_EQ(on_terminal.exit_status, 0);
    EXPECT_EQ(normalize_report(on_terminal.out), "\nrunning 1 test\ntest " + test_name + " ... " +
                                                     colored("ok", 2) + "\n" +
                                                     summary_line(true, colored("ok", 2)));

    // The same process description is used again, still with the terminal and TERM, so the added
    // option is the only difference between the two runs.
    process.argv.push_back("--nocapture");
    const ProcessResult no_capture = run_process(process);
    EXPECT_EQ(no_capture.exit_status, 0);
    EXPECT_EQ(no_capture.out.find('\x1b'), std::string::npos) << no_capture.out;
}

TEST(ReportLogFile, RunAndListLines) {
    TempDir dir;
    const std::string log = dir.path + "/log";
    // A run logs the outcome in lower case before the name, and a listing logs `test` instead. The
    // -q option changes the console but not the log, and a listing without matches must leave the
    // file empty.
    const struct {
        std::string executable;
        std::vector<std::string> args;
        int status;
        std::string contents;
    } cases[] = {
        {"kestro_models_tests", {}, 0, "ok " + test_name + "\n"},
        {"kestro_models_tests_image392", {}, 101, "failed " + test_name + "\n"},
        {"kestro_models_tests", {"-q"}, 0, "ok " + test_name + "\n"},
        {"kestro_models_tests", {"--list"}, 0, "test " + test_name + "\n"},
        {"kestro_models_tests", {"--list", "nothing-matches"}, 0, ""},
    };
    // The file is filled before each run, so a runner that appended, or wrote over the start
    // without truncating, would be caught: an `ok` line has 51 bytes and the old text 55, which
    // would leave a tail of 4.
    for (const auto& c : cases) {
        { std::ofstream(log) << "stale contents of an earlier run, longer than any line\n"; }
        std::vector<std::string> args = {"--logfile", log};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run_executable(c.executable, args);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(read_file(log), c.contents) << c.executable;
    }
}

TEST(ReportLogFile, ReportTimeAddsTheTimeToEveryLine) {
    TempDir dir;
    const std::string log = dir.path + "/log";
    const ProcessResult r = run_executable(
        "kestro_models_tests", {"-Z", "unstable-options", "--report-time", "--logfile", log},
        {"KESTRO_UNSTABLE_OPTIONS=1"});
    EXPECT_EQ(r.exit_status, 0);
    // normalize_report is applied to the log as well, since its time suffix has the same form as
    // on the console and varies in the same way.
    EXPECT_EQ(normalize_report(read_file(log)), "ok " + test_name + " <0.000s>\n");
}

TEST(ReportLogFile, NewFileGetsTheUmaskedMode) {
    TempDir dir;
    const std::string log = dir.path + "/log";
    // The mode is set only when a file is created, so the log must not exist yet; the fresh folder
    // sees to that. The assertion stops the test here if the run failed, before stat looks for the
    // file.
    ASSERT_EQ(run_executable("kestro_models_tests", {"--logfile", log}).exit_status, 0);
    struct stat info {};
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    // umask can be read only by setting it, so it is set to 0 and put back at once. A file this
    // process created between the two calls would get unmasked permissions.
    const mode_t mask = umask(0);
    umask(mask);
    // The & 0777 drops the file type bits from st_mode. With a usual mask of 022 the expected mode
    // is 0666 & ~022 = 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

// The wording of the system error comes from the runtime's own describe, so these tests pin the
// prefix and the error number but not the text for each number.
std::string error_line(const std::string& prefix, int errno_value) {
    return "error: " + prefix + runtime::describe(runtime::os_error(errno_value)) + "\n";
}

TEST(ReportWriteErrors, FullStandardOutput) {
    const struct {
        std::vector<std::string> args;
        std::string prefix;
    } cases[] = {
        {{}, ""},
        {{"-q"}, ""},
        {{"--list"}, "io error when listing tests: "},
    };
    for (const auto& c : cases) {
        ProcessSpec process = executable_spec("kestro_models_tests", c.args);
        // On Linux, writes to /dev/full fail with ENOSPC. The test itself would pass, so the
        // status of 101 can only come from the failed report.
        process.stdout_path = "/dev/full";
        const ProcessResult r = run_process(process);
        EXPECT_EQ(r.exit_status, 101);
        EXPECT_EQ(r.err, error_line(c.prefix, ENOSPC));
    }
}

TEST(ReportWriteErrors, LogFileInAMissingDirectoryEndsTheRunBeforeAnyOutput) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
        std::vector<std::string> args = {"--logfile", "/nonexistent-kestro-dir/log"};
        args.insert(args.end(), mode.begin(), mode.end());
        const ProcessResult r = run_executable("kestro_models_tests", args);
        EXPECT_EQ(r.exit_status, 101);
        // Empty output shows that the log file is opened before the run-start line or the listing
        // is written.
        EXPECT_EQ(r.out, "");
        // The option's deprecation warning has no line end of its own.
        EXPECT_EQ(r.err,
                  "warning: `--logfile` is deprecated" +
                      error_line(mode.empty() ? "" : "io error when listing tests: ", ENOENT));
    }
}

TEST(ReportWriteErrors, PipeClosedByTheReader) {
    // The reader leaves after the run-start line, while the second test case still sleeps; the
    // next write of the report meets the closed pipe.
    const std::string start = "\nrunning 2 tests\n";
    Faults faults;
    // The start line has 17 bytes, and the reader closes its end once it has read that many, so
    // r.out must equal exactly that line.
    faults.close_stdout_after = start.size();
    const ProcessResult r =
        run_with_faults({build_path("runner_fixture"), "--exact", "--test-threads", "1",
                         "pass::000", "slow::sleep_150ms"},
                        clean_environment(), faults);
    EXPECT_EQ(r.exit_status, 101);
    // No signal means that SIGPIPE did not kill the runner: the write returned EPIPE, and the
    // runner reported it and ended with its own status.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, start);
    EXPECT_EQ(r.err, error_line("", EPIPE));
}

}  // namespace
}  // namespace kestro::testing
