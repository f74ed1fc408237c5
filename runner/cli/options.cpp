// Building RunOptions from the scanned command line and the environment, in the order that
// decides which refusal a command line with several faults gets; and the derived values.
#include "runner/cli/options.hpp"

#include <unistd.h>

#include <array>
#include <expected>
#include <limits>

#include "kestro/panic.hpp"
#include "runner/cli/option_numbers.hpp"
#include "runner/cli/option_scan.hpp"
#include "runner/cli/option_text.hpp"
#include "runner/cli/settings_env.hpp"
#include "runner/report/formatter_table.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/io/utf8.hpp"
#include "runtime/process/process.hpp"
#include "runtime/threads/thread.hpp"

namespace kestro::runner {
namespace {

using Built = std::expected<RunOptions, std::string>;

// `what` is the kind of thing refused: `flag`, `option` or `format`. With `shuffle` and `flag` the
// message starts: The "shuffle" flag is only accepted.
std::string needs_switch(std::string_view name, std::string_view what) {
    return fill("The \"{}\" {} is only accepted on the nightly compiler with -Z unstable-options",
                name, what);
}

// Whether -Z passed its two checks; the refusal when it did not.
std::expected<bool, std::string> unstable_switch(const ScannedArguments& scanned,
                                                 const EnvironmentLookup& environment) {
    const std::string* value = scanned.value("Z");
    if (value == nullptr) {
        return false;
    }
    // Permission is checked before the value, so a wrong `-Z` value without the variable gets this
    // message. The optional is tested, not its text: a variable set to `0` permits the switch too.
    if (!environment(env_unstable_options)) {
        return std::unexpected("the option `Z` is only accepted on the nightly compiler");
    }
    if (*value != "unstable-options") {
        return std::unexpected("Unrecognized option to `Z`");
    }
    return true;
}

// Checks run in a fixed order and the first fault found is the one returned: -Z, the unstable
// flags, shuffling and its seed, the ignored pair, threads, color, format. So `--test-threads=0
// --color=blue` is refused for the threads, and moving a check changes which message users see.
// Environment values are read along the way, and a malformed one panics instead of being returned.
Built build_settings(const ScannedArguments& scanned, const EnvironmentLookup& environment) {
    const auto unstable = unstable_switch(scanned, environment);
    if (!unstable) {
        return std::unexpected(unstable.error());
    }
    const bool nightly = *unstable;
    RunOptions options;

    // The order of this list matters as well: `--report-time --fail-fast` without -Z names
    // `fail-fast`, whichever was typed first.
    for (const std::string_view flag : {"force-run-in-process", "exclude-should-panic", "fail-fast",
                                        "report-time", "ensure-time"}) {
        if (scanned.given(flag) && !nightly) {
            return std::unexpected(needs_switch(flag, "flag"));
        }
    }
    options.force_in_process = scanned.given("force-run-in-process");
    options.exclude_expected_panics = scanned.given("exclude-should-panic");
    options.stop_on_first_failure = scanned.given("fail-fast");

    const bool ensure_time = scanned.given("ensure-time");
    // --ensure-time turns timing on by itself and also makes an excess an error. Without either
    // flag `timing` stays empty and the time variables are not read.
    if (nightly && (scanned.given("report-time") || ensure_time)) {
        TimingOptions timing;
        timing.fail_on_excess = ensure_time;
        timing.unit_limits =
            time_limits_from_environment(environment, env_time_unit, timing.unit_limits);
        timing.integration_limits = time_limits_from_environment(environment, env_time_integration,
                                                                 timing.integration_limits);
        timing.doc_limits =
            time_limits_from_environment(environment, env_time_doctest, timing.doc_limits);
        options.timing = timing;
    }

    if (scanned.given("shuffle") && !nightly) {
        return std::unexpected(needs_switch("shuffle", "flag"));
    }
    // The variable is consulted only when -Z was accepted and the flag is absent; without -Z it is
    // ignored, not refused.
    options.shuffle_order =
        scanned.given("shuffle") || (nightly && shuffle_from_environment(environment));

    // A seed on the command line wins over the variable, which is then not read. The seed goes
    // into a field of its own and leaves `shuffle_order` as decided above.
    const std::string* seed = scanned.value("shuffle-seed");
    if (seed != nullptr && !nightly) {
        return std::unexpected(needs_switch("shuffle-seed", "option"));
    }
    if (seed != nullptr) {
        const auto value = parse_number(*seed, std::numeric_limits<std::uint64_t>::max());
        if (!value) {
            return std::unexpected(fill("argument for --shuffle-seed must be a number (error: {})",
                                        number_error_text(value.error())));
        }
        options.order_seed = *value;
    } else if (nightly) {
        options.order_seed = seed_from_environment(environment);
    }

    options.exact_match = scanned.given("exact");
    options.list_mode = scanned.given("list");
    options.skip_filters = scanned.values("skip");
    options.include_benchmarks = scanned.given("bench");
    // Neither flag gives tests only, `--bench` benchmarks only, and `--bench --test` both.
    // `--test` alone changes nothing, since tests are on already.
    options.include_tests = !scanned.given("bench") || scanned.given("test");
    if (const std::string* path = scanned.value("logfile")) {
        options.log_path = *path;
    }

    const bool include_ignored = scanned.given("include-ignored");
    const bool only_ignored = scanned.given("ignored");
    if (include_ignored && only_ignored) {
        return std::unexpected(
            "the options --include-ignored and --ignored are mutually exclusive");
    }
    options.ignored_mode = include_ignored ? IgnoredMode::Include
                           : only_ignored  ? IgnoredMode::Only
                                           : IgnoredMode::Normal;
    options.name_filters = scanned.free();
    // The old spelling `--nocapture` counts the same as `--no-capture`, and either one skips the
    // reading of the variable. Any of the three sources turns capture off, and none can turn it
    // back on.
    options.no_capture = scanned.given("no-capture") || scanned.given("nocapture") ||
                         capture_off_from_environment(environment);

    if (const std::string* threads = scanned.value("test-threads")) {
        const auto value = parse_number(*threads, std::numeric_limits<std::size_t>::max());
        if (!value) {
            return std::unexpected(
                fill("argument for --test-threads must be a number > 0 (error: {})",
                     number_error_text(value.error())));
        }
        // 0 parses as a number, so it needs a refusal of its own. This keeps `thread_count` from
        // ever being 0, and effective_thread_count() returns it without a check.
        if (*value == 0) {
            return std::unexpected("argument for --test-threads must not be 0");
        }
        options.thread_count = static_cast<std::size_t>(*value);
    }

    if (const std::string* color = scanned.value("color")) {
        if (*color == "auto") {
            options.color_mode = ColorMode::Auto;
        } else if (*color == "always") {
            options.color_mode = ColorMode::Always;
        } else if (*color == "never") {
            options.color_mode = ColorMode::Never;
        } else {
            return std::unexpected(
                fill("argument for --color must be auto, always, or never (was {})", *color));
        }
    }

    if (const std::string* format = scanned.value("format")) {
        const FormatEntry* entry = command_line_format(*format);
        // The null test must come first because an unknown name has no entry. A known but unstable
        // format is refused for the missing -Z, an unknown one below with the list of names.
        if (entry != nullptr && entry->unstable && !nightly) {
            return std::unexpected(needs_switch(*format, "format"));
        }
        if (entry == nullptr) {
            return std::unexpected(fill("argument for --format must be {} (was {})",
                                        command_line_format_names(), *format));
        }
        options.report_format = entry->kind;
    } else if (scanned.given("quiet")) {
        // Reached only without --format, so `--quiet --format=pretty` reports in the pretty
        // format.
        options.report_format = ReportFormat::Terse;
    }

    options.show_passing_output = scanned.given("show-output");
    // --force-run-in-process wins over `process` in the variable. The variable is still read
    // first, so a malformed value panics even with the flag.
    options.isolate_in_processes =
        process_isolation_from_environment(environment) && !options.force_in_process;
    options.test_timeout = timeout_from_environment(environment);
    options.capture_limit = capture_limit_from_environment(environment);
    return options;
}

std::optional<std::string> process_environment(std::string_view name) {
    return runtime::environment_variable(name);
}

}  // namespace

std::string_view main_name(const OptionSpec& option) {
    if (!option.long_name.empty()) {
        return option.long_name;
    }
    // Reached for the `-Z` entry, whose long name is empty. The length is given as 1 because no
    // terminating zero is promised after the character.
    return {&option.short_name, 1};
}

ParsedCommandLine parse_command_line_with(std::span<const std::string> arguments,
                                          const EnvironmentLookup& environment) {
    // The process's own arguments were checked when they were collected; this guards callers
    // that build the list themselves, since scanning relies on well-formed sequences.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!runtime::is_valid_utf8(arguments[i])) {
            runtime::panic(fill("argument {} is not valid UTF-8: {}", std::to_string(i),
                                runtime::utf8_escaped(arguments[i])));
        }
    }
    const std::string_view program_path = arguments.empty() ? "" : std::string_view(arguments[0]);
    // An empty list is passed on as it is, because subspan(1) of an empty span is undefined.
    const auto after_path = arguments.empty() ? arguments : arguments.subspan(1);

    const auto scanned = scan_arguments(after_path, option_table());
    if (!scanned) {
        return {Refused{scanned.error()}, {}, {}};
    }
    // Help is answered before option values are checked or variables read, so `--help
    // --color=blue` shows the help. A fault found by the scan still comes first.
    if (scanned->given("help")) {
        return {HelpShown{}, help_text(program_path), {}};
    }
    auto built = build_settings(*scanned, environment);
    if (!built) {
        return {Refused{std::move(built.error())}, {}, {}};
    }
    std::string warning;
    // `log_path` has to be looked at before `built` is moved from below.
    if (built->log_path) {
        warning = "warning: `--logfile` is deprecated";
    }
    return {Settings{std::move(*built)}, {}, std::move(warning)};
}

// At most one of the two texts is filled: the help with HelpShown, or the warning with Settings. A
// Refused goes back to the caller with its message unwritten.
CommandLineResult parse_command_line(std::span<const std::string> arguments) {
    ParsedCommandLine parsed = parse_command_line_with(arguments, &process_environment);
    if (!parsed.standard_output.empty()) {
        // Help that did not reach its reader must not end as a success.
        if (const auto written = runtime::write_stdout(parsed.standard_output); !written) {
            runtime::panic(
                fill("failed printing to stdout: {}", runtime::describe(written.error())));
        }
    }
    if (!parsed.standard_error.empty()) {
        // A warning lost on a broken standard error is no reason to stop the run.
        (void)runtime::write_stderr(parsed.standard_error);
    }
    // `result` is a member of a local, which a plain return would copy.
    return std::move(parsed.result);
}

// Auto leaves the switch for the test at the end, where capture being off gives false even on a
// terminal. The other two modes ignore both conditions.
bool wants_color(const RunOptions& options, bool stdout_is_terminal) {
    switch (options.color_mode) {
        case ColorMode::Always:
            return true;
        case ColorMode::Never:
            return false;
        case ColorMode::Auto:
            break;
    }
    return !options.no_capture && stdout_is_terminal;
}

bool wants_color(const RunOptions& options) {
    return wants_color(options, isatty(STDOUT_FILENO) == 1);
}

// The first source that has a count wins: with no option, no variable and 8 processors the answer
// is 8. A processor count that is missing or 0 ends in 1.
std::size_t effective_thread_count(const RunOptions& options, const EnvironmentLookup& environment,
                                   std::optional<std::size_t> available_parallelism) {
    if (options.thread_count) {
        return *options.thread_count;
    }
    if (const auto from_environment = thread_count_from_environment(environment)) {
        return *from_environment;
    }
    if (available_parallelism && *available_parallelism > 0) {
        return *available_parallelism;
    }
    return 1;
}

// The two settings are tried here as well as in the other form, since control must not reach the
// static while one of them names the count. The call at the end then comes down to the processor
// count or 1.
std::size_t effective_thread_count(const RunOptions& options) {
    if (options.thread_count) {
        return *options.thread_count;
    }
    if (const auto from_environment = thread_count_from_environment(&process_environment)) {
        return *from_environment;
    }
    // Counted once per process, and only when no setting names the count: counting reads
    // several files under /proc and /sys, and the report and the run loop both ask.
    static const std::optional<std::size_t> processors = runtime::available_parallelism();
    return effective_thread_count(options, &process_environment, processors);
}

// `Unknown` leaves the switch for the fixed limits, which no variable changes. A TestKind added
// without a case of its own would get them too.
TimeLimits limits_for(const TimingOptions& timing, TestKind kind) {
    switch (kind) {
        case TestKind::Unit:
            return timing.unit_limits;
        case TestKind::Integration:
            return timing.integration_limits;
        case TestKind::Doc:
            return timing.doc_limits;
        case TestKind::Unknown:
            break;
    }
    return TimeLimits{std::chrono::seconds(60), std::chrono::seconds(120)};
}

}  // namespace kestro::runner
