// The runtime in processes of its own (tests/probe/runtime_probe.cpp): start-up, exit statuses,
// the once-per-process hint, aborts and stack overflows, compared in full. Thread ids, source
// lines and columns, and pipe numbers are normalised.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "runtime/process/process.hpp"
#include "tests/support/subprocess.hpp"

namespace {

namespace kt = kestro::testing;

// Expected once per process, directly after the first report, so a case with two reports has it
// between them.
const std::string hint =
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n";

// Written in the form `normalise` produces, with N for the thread id and L:C for line and column,
// so expectations survive edits to the probe's source.
std::string report(const std::string& thread, const std::string& file, const std::string& message) {
    return "\nthread '" + thread + "' (N) panicked at " + file + ":L:C:\n" + message + "\n";
}

std::string probe_report(const std::string& thread, const std::string& message) {
    return report(thread, "tests/probe/runtime_probe.cpp", message);
}

std::string normalise(std::string text) {
    // "thread 'main' (4711) panicked at a.cpp:12:5:" becomes "thread 'main' (N) panicked at
    // a.cpp:L:C:". Text outside these three patterns is compared as it is.
    text = kt::normalize_between(text, "' (", ")", "N");
    text = kt::normalize_between(text, ".cpp:", ":\n", "L:C");
    return kt::normalize_between(text, "pipe:[", "]", "N");
}

struct ProbeCase {
    const char* label;
    std::vector<std::string> arguments;  // after the program path
    std::vector<std::string> environment;
    // A process either exits or is killed; `signal` is 0 in the first case.
    int exit_status;  // -1 when killed by `signal`
    int signal;
    std::string out;
    std::string err;
    // Sends standard output to this path instead of collecting it, so `out` is then expected to be
    // empty. It comes last with a default so that other rows can leave it out.
    std::optional<std::string> stdout_path = std::nullopt;
};

// Uses only the arguments, the environment and the stdout path of the case; comparing the outcome
// is left to the caller.
kt::ProcessResult run_probe(const ProbeCase& c) {
    kt::ProcessSpec process;
    process.argv = {kt::build_path("runtime_probe")};
    // The program path is argument 0. That is why the echoed arguments begin with it, and why the
    // malformed argument after "arguments" and "ok" is reported as number 3.
    process.argv.insert(process.argv.end(), c.arguments.begin(), c.arguments.end());
    process.env = kt::clean_environment();
    // The case's own variables are added to a clean environment, so each row states the settings
    // it depends on.
    process.env.insert(process.env.end(), c.environment.begin(), c.environment.end());
    process.stdout_path = c.stdout_path;
    return kt::run_process(process);
}

// The two panics differ in nothing that survives normalising, so one text serves for both.
const std::string first_and_second = probe_report("main", "first and second");

// A panic or exception that leaves main exits with 101, while one that cannot unwind prints its
// report, then a fatal line, and dies by SIGABRT. The hint follows the first report even when the
// process then aborts, and a second report has none.
TEST(RuntimeProcess, EndsAsExpectedWithExactOutput) {
    // In the malformed argument, \xff can never occur in UTF-8 and \xe2\x82 is a three-byte
    // sequence cut short; valid bytes around them are shown unchanged. Its literal is split
    // because "\xffb" would be read as one longer hex escape. Stack sizes are in bytes: 2097152 is
    // 2 * 1024 * 1024, and 4194304 is twice that. "4M" is not a plain number, so the default
    // stays.
    const ProbeCase cases[] = {
        ProbeCase{"hint_after_the_first_report_only",
                  {"panic-twice"},
                  {},
                  0,
                  0,
                  "",
                  first_and_second + hint + first_and_second},
        ProbeCase{"hint_also_when_backtraces_are_zero",
                  {"panic-twice"},
                  {"KESTRO_BACKTRACE=0"},
                  0,
                  0,
                  "",
                  first_and_second + hint + first_and_second},
        ProbeCase{"panic_in_a_spawned_thread",
                  {"panic-in-thread"},
                  {},
                  0,
                  0,
                  "",
                  probe_report("worker thread", "in the worker") + hint + "joined: panicked\n"},
        ProbeCase{"panic_escaping_main_exits_101",
                  {"panic-escapes"},
                  {},
                  101,
                  0,
                  "",
                  probe_report("main", "escaping main") + hint},
        ProbeCase{"exception_escaping_main_is_a_panic",
                  {"exception-escapes"},
                  {},
                  101,
                  0,
                  "",
                  report("main", "runtime/process/process.cpp",
                         "uncaught exception of type std::runtime_error: not a panic") +
                      hint},
        ProbeCase{"panic_while_unwinding_aborts",
                  {"double-panic"},
                  {},
                  -1,
                  SIGABRT,
                  "",
                  probe_report("main", "first panic") + hint +
                      probe_report("main", "second panic, in a destructor") +
                      "fatal runtime error: panicked while unwinding, aborting\n"},
        ProbeCase{"panic_in_no_unwind_scope_aborts",
                  {"no-unwind-scope"},
                  {},
                  -1,
                  SIGABRT,
                  "",
                  probe_report("main", "inside the scope") + hint +
                      "fatal runtime error: panic in a scope that cannot unwind, aborting\n"},
        // The report went into the capture; the capture reaches standard output before the abort.
        ProbeCase{"panic_through_noexcept_aborts_after_showing_the_capture",
                  {"panic-through-noexcept"},
                  {},
                  -1,
                  SIGABRT,
                  "captured before the panic\n" + probe_report("main", "through noexcept") + hint,
                  "fatal runtime error: a panic reached a function that cannot unwind, aborting\n"},
        ProbeCase{"non_utf8_argument_panics_with_escapes",
                  {"arguments", "ok",
                   "a\xff"
                   "b\xe2\x82"},
                  {},
                  101,
                  0,
                  "",
                  probe_report("main", "argument 3 is not valid UTF-8: a\\xffb\\xe2\\x82") + hint},
        ProbeCase{"utf8_arguments_come_through",
                  {"arguments", "caf\xc3\xa9", ""},
                  {},
                  0,
                  0,
                  kt::build_path("runtime_probe") + "\narguments\ncaf\xc3\xa9\n\n",
                  ""},
        ProbeCase{"default_stack_size", {"default-stack-size"}, {}, 0, 0, "2097152\n", ""},
        ProbeCase{"stack_size_from_the_environment",
                  {"default-stack-size"},
                  {"KESTRO_MIN_STACK=4194304"},
                  0,
                  0,
                  "4194304\n",
                  ""},
        ProbeCase{"malformed_stack_size_is_ignored",
                  {"default-stack-size"},
                  {"KESTRO_MIN_STACK=4M"},
                  0,
                  0,
                  "2097152\n",
                  ""},
        ProbeCase{"closed_standard_descriptors_reopened_on_dev_null",
                  {"closed-descriptors"},
                  {},
                  0,
                  0,
                  "",
                  "0 /dev/null\n1 /dev/null\n2 pipe:[N]\n"},
        ProbeCase{"broken_pipe_is_an_error_not_a_signal",
                  {"broken-pipe"},
                  {},
                  0,
                  0,
                  "",
                  "broken pipe: Broken pipe (os error 32)\n"},
        ProbeCase{"failed_print_panics",
                  {"print-failure"},
                  {},
                  101,
                  0,
                  "",
                  probe_report("main",
                               "failed printing to stdout: storage full: No space left "
                               "on device (os error 28)") +
                      hint,
                  "/dev/full"},
        ProbeCase{"exit_process_ignores_running_threads",
                  {"exit-with-thread-running"},
                  {},
                  7,
                  0,
                  "before exit\n",
                  ""}};
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const kt::ProcessResult result = run_probe(c);
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(result.signal, c.signal);
        // The whole output is compared, so an extra line on either stream fails the case.
        EXPECT_EQ(normalise(result.out), c.out);
        EXPECT_EQ(normalise(result.err), c.err);
    }
}

TEST(StackOverflow, OfTheInitialThreadAborts) {
    // The -1, 0 and empty strings only fill the fields. `run_probe` ignores them, and this test
    // states its own expectations below, as do the others that call it directly.
    const kt::ProcessResult result = run_probe({"", {"overflow-main"}, {}, -1, 0, "", ""});
    EXPECT_EQ(result.signal, SIGABRT);
    // An overflow is not a panic: the text has no location, no message and no hint.
    EXPECT_EQ(normalise(result.err),
              "\nthread 'main' (N) has overflowed its stack\n"
              "fatal runtime error: stack overflow, aborting\n");
}

TEST(StackOverflow, OfASpawnedThreadAborts) {
    const kt::ProcessResult result = run_probe({"", {"overflow-thread"}, {}, -1, 0, "", ""});
    EXPECT_EQ(result.signal, SIGABRT);
    // The name is the spawned thread's own, so the report tells which stack ran out.
    EXPECT_EQ(normalise(result.err),
              "\nthread 'deep recursion' (N) has overflowed its stack\n"
              "fatal runtime error: stack overflow, aborting\n");
}

// A fault that is not an overflow goes on to the disposition in force before the runtime's: the
// default one (killed by SIGSEGV), or the sanitizer's handler, which reports it and exits.
TEST(StackOverflow, OtherFaultsTakeTheirOrdinaryCourse) {
    const kt::ProcessResult result = run_probe({"", {"protected-page-read"}, {}, -1, 0, "", ""});
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's handler ends the process by exiting, so there may be no signal to compare,
    // only a failing status.
    EXPECT_NE(result.exit_status, 0);
    EXPECT_NE(result.err.find("Sanitizer: SEGV on unknown address"), std::string::npos)
        << result.err;
#else
    EXPECT_EQ(result.signal, SIGSEGV);
    // The runtime must stay silent about a fault that is not its own to explain.
    EXPECT_EQ(result.err, "");
#endif
    // Holds in both kinds of build: a read of a protected page must not be mistaken for a stack
    // overflow.
    EXPECT_EQ(result.err.find("overflowed"), std::string::npos);
}

TEST(Backtrace, FollowsEveryReportInsteadOfTheHint) {
    const kt::ProcessResult result =
        run_probe({"", {"panic-twice"}, {"KESTRO_BACKTRACE=1"}, 0, 0, "", ""});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err.find("note: run with"), std::string::npos) << result.err;
    // Two reports, each followed by its backtrace.
    const std::string marker = "\nfirst and second\nstack backtrace:\n   0: ";
    const std::size_t first = result.err.find(marker);
    ASSERT_NE(first, std::string::npos) << result.err;
    // The search resumes behind the first match, so only a second report with its own backtrace
    // can satisfy it.
    EXPECT_NE(result.err.find(marker, first + marker.size()), std::string::npos) << result.err;
    // Frame 0 is the code that panicked, not the panic machinery. Its name depends on inlining
    // (the panicking lambda or the function around it); its file does not.
    const std::size_t frame0 = first + marker.size();
    // The marker ends with "   0: ", so `frame0` is where that frame's text starts, and the prefix
    // of frame 1 marks its end. The search below is limited to that stretch, because later frames
    // may name the probe's file as well.
    const std::size_t frame1 = result.err.find("\n   1: ", frame0);
    ASSERT_NE(frame1, std::string::npos) << result.err;
    EXPECT_NE(result.err.substr(frame0, frame1 - frame0).find("tests/probe/runtime_probe.cpp"),
              std::string::npos)
        << result.err;
}

TEST(EnvironmentVariable, OnlyUtf8ValuesOfSetVariables) {
    const char* name = "KESTRO_RUNTIME_TEST_VARIABLE";
    // Clears a value the test process may have inherited, so that the first lookup really is of an
    // unset variable.
    unsetenv(name);
    EXPECT_EQ(kestro::runtime::environment_variable(name), std::nullopt);
    setenv(name, "", 1);
    // Set but empty is a value, and must not be confused with an unset variable.
    EXPECT_EQ(kestro::runtime::environment_variable(name), "");
    setenv(name, "caf\xc3\xa9", 1);
    EXPECT_EQ(kestro::runtime::environment_variable(name), "caf\xc3\xa9");
    // \xe9 announces a three-byte sequence, but the string ends there. The variable is set, yet
    // the result is the same as for an unset one.
    setenv(name, "caf\xe9", 1);
    EXPECT_EQ(kestro::runtime::environment_variable(name), std::nullopt);
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // follow.
    unsetenv(name);
}

}  // namespace
