/*
 * Judges a test that is meant to crash by its records, its wait status and its output.
 * crash_verdict makes its checks in a fixed order, and the first that fails words the failure.
 * ended_as_expected decides whether the end matches and expected_text words the same rule for the
 * message, so a new kind of end needs a case in both.
 */
#include "runner/engine/crash_verdict.hpp"

#include <string.h>
#include <sys/wait.h>

#include <string>

#include "runner/formats/quote.hpp"

namespace kestro::runner {
namespace {

std::string signal_text(int number) {
    // Null for a number without an abbreviation; the parenthesis is then left out. On Linux, 11
    // gives "killed by signal 11 (SIGSEGV)".
    const char* name = sigabbrev_np(number);
    return "killed by signal " + std::to_string(number) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
}

std::string expected_text(const ProcessEnd& end) {
    switch (end.kind) {
        case ProcessEnd::Kind::Any:
            break;
        case ProcessEnd::Kind::Signal:
            return signal_text(end.value);
        case ProcessEnd::Kind::ExitStatus:
            return "exited with status " + std::to_string(end.value);
    }
    return "killed by a signal or exited with a non-zero status";
}

bool ended_as_expected(const ProcessEnd& end, int status) {
    switch (end.kind) {
        case ProcessEnd::Kind::Any:
            break;
        case ProcessEnd::Kind::Signal:
            // WTERMSIG means something only once WIFSIGNALED holds, hence the order; WEXITSTATUS
            // depends on WIFEXITED likewise.
            return WIFSIGNALED(status) && WTERMSIG(status) == end.value;
        case ProcessEnd::Kind::ExitStatus:
            return WIFEXITED(status) && WEXITSTATUS(status) == end.value;
    }
    // Only the low 8 bits of an exit status arrive, so exit(256) counts as 0 and is no crash.
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

}  // namespace

std::string describe_process_end(int wait_status) {
    if (WIFSIGNALED(wait_status)) {
        return signal_text(WTERMSIG(wait_status));
    }
    // Whatever was not ended by a signal is taken as an exit, so the status must be that of an
    // ended process.
    return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
}

TestOutcome crash_verdict(const TestCase& test_case, const wire::OutcomeRecords& records,
                          std::string_view output) {
    const CrashExpectation& expectation = test_case.crash_expectation;
    if (records.report) {
        if (std::holds_alternative<outcome::Ignored>(records.report->outcome)) {
            return records.report->outcome;
        }
        return outcome::FailedWithMessage{"test did not crash as expected" +
                                          at_declaration(test_case)};
    }
    if (!records.wait_status) {
        return outcome::FailedWithMessage{"test process ended without a report"};
    }
    const int status = *records.wait_status;
    // Checked before the output, so a wrong end is what gets reported even when the text is
    // missing too.
    if (!ended_as_expected(expectation.end, status)) {
        return outcome::FailedWithMessage{
            "test process did not end as expected\n    test process: " +
            describe_process_end(status) + "\n        expected: " + expected_text(expectation.end)};
    }
    // An exact, case-sensitive search; an empty expected text is found in any output.
    if (output.find(expectation.text) == std::string_view::npos) {
        return outcome::FailedWithMessage{
            "test process output did not contain expected string\n expected substring: " +
            quote_text(expectation.text)};
    }
    return outcome::Ok{};
}

}  // namespace kestro::runner
