// The driver: parse the command line, then list or run, and fix the process's exit status.

#include "runner/engine/driver.hpp"
#include "runner/engine/schedule.hpp"
#include "runner/engine/select.hpp"
#include "runtime/threads/thread.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "kestro/fixtures.hpp"
#include "runner/cli/protocol_files.hpp"
#include "runner/cli/settings_ci.hpp"
#include "runner/engine/fork_server.hpp"
#include "runner/engine/interrupt.hpp"
#include "runner/engine/placement.hpp"
#include "runner/report/report.hpp"
#include "runtime/checks/failed_checks.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/io/held_output.hpp"
#include "runtime/panic/crash_hook.hpp"
#include "runtime/panic/panic_hook.hpp"
#include "runtime/process/process.hpp"
#include "runtime/process/test_run.hpp"

namespace kestro::runner {
namespace {

// Ends the run with status 101: thrown by fail_with, caught where the status is returned.
struct RunRefused {};

[[noreturn]] void fail_with(const std::string& message) {
    (void)runtime::write_stderr(message);
    throw RunRefused{};
}

// Wraps the hook in force. A panic that cannot unwind is about to abort the process: the hook
// keeps standard error for good (nothing may write between the report and the abort), takes
// standard output, and writes what the test case captured so far there, so that its output is
// not lost with the process. The report itself then goes to standard error.
runtime::PanicHook capture_flushing_hook(runtime::PanicHook previous) {
    return [previous = std::move(previous)](const runtime::PanicInfo& info) {
        if (!info.can_unwind) {
            // Deliberately never unlocked: the process ends with this thread's abort.
            runtime::stderr_mutex().lock();
            runtime::stdout_mutex().lock();
            if (runtime::OutputCapture capture = runtime::set_output_capture(nullptr)) {
                (void)runtime::write_stdout(capture->contents());
                // Still the test's output should the abort finish the report files.
                runtime::detail::keep_capture_for_crash(std::move(capture));
            }
        }
        previous(info);
    };
}

// Threads that a test case starts print into the test case's capture. The hook is process-wide
// and stays until the process ends, so it is added once per process however often a run starts.
void pass_capture_to_new_threads() {
    // Not std::call_once, whose first call always ends in a futex wake-up.
    static const bool added = [] {
        runtime::add_spawn_hook([]() -> std::function<void()> {
            runtime::OutputCapture capture = runtime::output_capture();
            return [capture = std::move(capture)] { runtime::set_output_capture(capture); };
        });
        return true;
    }();
    (void)added;
}

// The hook in force before the run's, while the run's is.
std::optional<runtime::PanicHook> hook_before_run;

// Removes the hook when the run ends, however it ends.
class PanicHookScope {
  public:
    PanicHookScope() {
        runtime::PanicHook previous = runtime::take_hook();
        hook_before_run = previous;
        runtime::set_hook(capture_flushing_hook(std::move(previous)));
    }
    ~PanicHookScope() {
        (void)runtime::take_hook();
        hook_before_run.reset();
    }
    PanicHookScope(const PanicHookScope&) = delete;
    PanicHookScope& operator=(const PanicHookScope&) = delete;
};

// Uncaptured output is held per thread for the run and written out however the run ends. A
// thread's held bytes go out before it starts a thread, so that what the new thread prints
// comes after them, as the program's order says.
class HeldOutputScope {
  public:
    HeldOutputScope() {
        static const bool added = [] {
            runtime::add_spawn_hook([]() -> std::function<void()> {
                (void)runtime::flush_held_output();
                return nullptr;
            });
            return true;
        }();
        (void)added;
        runtime::hold_uncaptured_output(true);
    }
    ~HeldOutputScope() { runtime::hold_uncaptured_output(false); }
    HeldOutputScope(const HeldOutputScope&) = delete;
    HeldOutputScope& operator=(const HeldOutputScope&) = delete;
};

runtime::IoResult<bool> run_with_hooks(const RunOptions& options, std::vector<TestCase> tests,
                                       std::vector<ReportFile> report_files) {
    // Crashes on test threads are reported, and exit() from a test fails the run.
    runtime::TestRunGuard guard;
    // stdio goes the way of the print facilities, captured or held with them in order.
    runtime::route_stdio();
    if (options.no_capture) {
        const HeldOutputScope held;
        return run_console(options, std::move(tests), std::move(report_files));
    }
    pass_capture_to_new_threads();
    PanicHookScope hook;
    return run_console(options, std::move(tests), std::move(report_files));
}

// The build system's settings, read as the run or listing starts, and the marker files they ask
// for that must exist before anything runs.
void apply_build_system_settings(RunOptions& options) {
    apply_ci_settings(options,
                      [](std::string_view name) { return runtime::environment_variable(name); });
    if (options.shard_status_file) {
        if (auto touched = touch_file(*options.shard_status_file); !touched) {
            fail_with("error: cannot touch the shard status file `" + *options.shard_status_file +
                      "`: " + runtime::describe(touched.error()) + "\n");
        }
    }
}

// The premature-exit file, created once nothing stands between the runner and its first test.
PrematureExitMarker mark_run_under_way(const RunOptions& options) {
    auto marker = PrematureExitMarker::create(options.premature_exit_file);
    if (!marker) {
        fail_with("error: cannot create the premature-exit file `" + *options.premature_exit_file +
                  "`: " + runtime::describe(marker.error()) + "\n");
    }
    return *marker;
}

// False when the run failed.
bool run_or_list(std::span<const std::string> arguments, std::vector<TestCase> tests,
                 const std::optional<FixedOptions>& fixed) {
    serve_if_fork_server(tests);
    CommandLineResult parsed = parse_command_line(arguments);
    if (const auto* refused = std::get_if<Refused>(&parsed)) {
        fail_with("error: " + refused->message + "\n");
    }
    if (std::holds_alternative<HelpShown>(parsed)) {
        return true;
    }
    RunOptions options = std::move(std::get<Settings>(parsed).options);
    if (fixed && fixed->show_output) {
        options.show_passing_output = true;
    }
    if (fixed && fixed->run_in_child_processes) {
        options.isolate_in_processes = true;
    }
    apply_build_system_settings(options);
    if (options.capture_limit) {
        runtime::set_capture_limit(*options.capture_limit);
    }

    if (options.list_mode) {
        const PrematureExitMarker marker = mark_run_under_way(options);
        const auto status = list_console(options, std::move(tests));
        marker.remove();
        if (!status) {
            fail_with("error: io error when listing tests: " + runtime::describe(status.error()) +
                      "\n");
        }
        return true;
    }

    // Every report file is known to be writable before the first test starts.
    auto report_files = open_report_files(options);
    if (!report_files) {
        fail_with("error: " + report_files.error() + "\n");
    }
    const PrematureExitMarker marker = mark_run_under_way(options);
    // From here to the commit of the files, SIGINT and SIGTERM finish them before they end the
    // process. The children's handlers go first, so that the watch's runs before theirs.
    std::optional<InterruptWatch> watch;
    if (watches_interrupts(options)) {
        if (options.isolate_in_processes) {
            install_child_interrupt_handlers();
        }
        watch.emplace(
            [&](int signal) { finish_interrupted_before_run(options, *report_files, signal); });
    }
    // A signal noted after the loop ends the process once the files are committed (the
    // premature-exit file stays, as for every interrupted run).
    const auto end_noted_signal = [&] {
        if (watch && watch->signal() != 0) {
            end_by_signal(watch->signal());
        }
    };
    // The process-wide set-ups and tear-downs (fixtures.hpp) surround the run, or each isolated
    // test in its child process.
    const bool global_hooks_here = !options.isolate_in_processes;
    if (global_hooks_here && !run_global_set_ups()) {
        (void)run_global_tear_downs();
        fail_with("error: a global set-up failed; no test was run\n");
    }
    if (watch) {
        watch->run_starts();
    }
    const runtime::IoResult<bool> passed =
        run_with_hooks(options, std::move(tests), std::move(*report_files));
    // Nothing of the run outlives it: the fork server ends its tests and is reaped.
    fork_server().shut_down();
    const bool torn_down = !global_hooks_here || run_global_tear_downs();
    end_noted_signal();
    marker.remove();
    if (!passed) {
        fail_with("error: " + runtime::describe(passed.error()) + "\n");
    }
    if (!torn_down) {
        fail_with("error: a global tear-down failed\n");
    }
    // A check that failed on a thread its test left running fails the run (it was reported).
    return *passed && !runtime::late_check_failed();
}

}  // namespace

void restore_panic_hook_before_run() {
    if (hook_before_run) {
        runtime::set_hook(*hook_before_run);
    }
}

// A copy of the executable started as the fork server of a run serves here, before anything of
// a run happens.
void test_runner_main(std::span<const std::string> arguments, std::vector<TestCase> tests,
                      std::optional<FixedOptions> fixed) {
    int status = run_test_runner(arguments, std::move(tests), fixed);
    // The process ends with this status: a check that fails after it was decided is never
    // reported, and one reported since fails the run too.
    if (runtime::end_late_failures()) {
        status = runtime::exit_failure;
    }
    if (status != runtime::exit_success) {
        runtime::exit_process(status);
    }
}

int run_test_runner(std::span<const std::string> arguments, std::vector<TestCase> tests,
                    std::optional<FixedOptions> fixed) {
    try {
        return run_or_list(arguments, std::move(tests), fixed) ? runtime::exit_success
                                                               : runtime::exit_failure;
    } catch (const RunRefused&) {
        return runtime::exit_failure;
    }
}

}  // namespace kestro::runner
