// The command line and the environment settings of a run.
//
// Environment variables (a value that is not valid UTF-8 counts as unset):
//   KESTRO_TEST_THREADS        thread count, read when a run starts without --test-threads
//   KESTRO_TEST_NOCAPTURE      capture off unless exactly "0"
//   KESTRO_TEST_SHUFFLE        shuffle unless exactly "0" (only with -Z unstable-options)
//   KESTRO_TEST_SHUFFLE_SEED   shuffle seed (only with -Z unstable-options)
//   KESTRO_TEST_TIME_UNIT, KESTRO_TEST_TIME_INTEGRATION, KESTRO_TEST_TIME_DOCTEST
//                              "WARN_MS,CRITICAL_MS" time limits (only with --report-time or
//                              --ensure-time)
//   KESTRO_UNSTABLE_OPTIONS    its presence permits -Z unstable-options
//   KESTRO_TEST_ISOLATION      "process": each test case in a child process of its own (not with
//                              --force-run-in-process); "thread" or unset: on threads
//   KESTRO_TEST_TIMEOUT        seconds (a positive decimal, fractions allowed) after which a
//                              test case still running fails
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/declarations.hpp"

namespace kestro::runner {

inline constexpr std::string_view env_thread_count = "KESTRO_TEST_THREADS";
inline constexpr std::string_view env_no_capture = "KESTRO_TEST_NOCAPTURE";
inline constexpr std::string_view env_shuffle = "KESTRO_TEST_SHUFFLE";
inline constexpr std::string_view env_shuffle_seed = "KESTRO_TEST_SHUFFLE_SEED";
inline constexpr std::string_view env_time_unit = "KESTRO_TEST_TIME_UNIT";
inline constexpr std::string_view env_time_integration = "KESTRO_TEST_TIME_INTEGRATION";
inline constexpr std::string_view env_time_doctest = "KESTRO_TEST_TIME_DOCTEST";
inline constexpr std::string_view env_unstable_options = "KESTRO_UNSTABLE_OPTIONS";
inline constexpr std::string_view env_test_isolation = "KESTRO_TEST_ISOLATION";
inline constexpr std::string_view env_test_timeout = "KESTRO_TEST_TIMEOUT";
inline constexpr std::string_view env_capture_limit = "KESTRO_TEST_CAPTURE_LIMIT";

enum class IgnoredMode { Normal, Include, Only };
enum class ColorMode { Auto, Always, Never };
// Html is a report file's format only: no console option names it.
enum class ReportFormat { Pretty, Terse, Json, Junit, Html };

struct TimeLimits {
    std::chrono::nanoseconds warn_after;
    std::chrono::nanoseconds critical_after;
    friend bool operator==(const TimeLimits&, const TimeLimits&) = default;
};

struct TimingOptions {
    bool fail_on_excess = false;
    TimeLimits unit_limits{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    TimeLimits integration_limits{std::chrono::milliseconds(500), std::chrono::seconds(1)};
    TimeLimits doc_limits{std::chrono::milliseconds(500), std::chrono::seconds(1)};
    friend bool operator==(const TimingOptions&, const TimingOptions&) = default;
};

// This process's part of a run split into `total` shards: the k-th selected test case in table
// order belongs to shard k mod total. Always index < total.
struct ShardSpec {
    std::size_t index = 0;
    std::size_t total = 1;
    friend bool operator==(const ShardSpec&, const ShardSpec&) = default;
};

// A machine-readable report written to a file besides the console report.
struct ReportFileSpec {
    ReportFormat format = ReportFormat::Junit;
    std::string path;
    friend bool operator==(const ReportFileSpec&, const ReportFileSpec&) = default;
};

// How long a test case may run; `text` is the value as it was written, for the failure message.
struct TestTimeout {
    std::chrono::nanoseconds limit;
    std::string text;
    friend bool operator==(const TestTimeout&, const TestTimeout&) = default;
};

// The limits for a kind of test case; Unknown has the fixed 60 s / 120 s.
TimeLimits limits_for(const TimingOptions& timing, TestKind kind);

struct RunOptions {
    bool list_mode = false;
    std::vector<std::string> name_filters;
    bool exact_match = false;
    bool force_in_process = false;
    bool exclude_expected_panics = false;
    IgnoredMode ignored_mode = IgnoredMode::Normal;
    bool include_tests = true;
    bool include_benchmarks = false;
    std::optional<std::string> log_path;
    bool no_capture = false;
    ColorMode color_mode = ColorMode::Auto;
    ReportFormat report_format = ReportFormat::Pretty;
    bool shuffle_order = false;
    std::optional<std::uint64_t> order_seed;
    std::optional<std::size_t> thread_count;  // never 0
    std::vector<std::string> skip_filters;
    std::optional<TimingOptions> timing;
    bool stop_on_first_failure = false;
    bool show_passing_output = false;
    // Set from the build system's test protocol (settings_ci.hpp), never by the command line.
    std::optional<ShardSpec> shard;
    std::optional<std::string> shard_status_file;
    std::vector<ReportFileSpec> report_files;
    std::optional<std::string> premature_exit_file;
    std::optional<std::string> temporary_directory;
    // From the environment (settings_env.hpp).
    bool isolate_in_processes = false;
    std::optional<TestTimeout> test_timeout;
    std::optional<std::size_t> capture_limit;  // bytes one test's capture keeps
    friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

enum class OptionKind { Flag, Single, Multi };

struct OptionSpec {
    char short_name;             // '\0' when none
    std::string_view long_name;  // empty when none
    OptionKind kind;
    std::string_view hint;
    std::string_view description;
    bool unstable;
};

// Every entry: those the help text lists, in its order, then the hidden "--nocapture".
std::span<const OptionSpec> option_table();
// The entries the help text lists: the table without its hidden end.
std::span<const OptionSpec> listed_options();

// The name messages use for an entry as a whole: its long name, else its short name. The view
// points into `option`.
std::string_view main_name(const OptionSpec& option);

struct Settings {
    RunOptions options;
};
struct HelpShown {};
struct Refused {
    std::string message;
};
using CommandLineResult = std::variant<Settings, HelpShown, Refused>;

// Scans `arguments` (program path first) against the option table. Reads the environment
// settings as documented above; writes the help text to standard output and the --logfile
// warning (no line end) to standard error. A malformed environment value panics with the
// message users see, and so does help that cannot be written ("failed printing to stdout: {}"),
// so that it does not end as a success.
CommandLineResult parse_command_line(std::span<const std::string> arguments);

// The value of an environment variable, or nothing when it is unset (or not valid UTF-8).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// parse_command_line without touching the process: the environment is read only through
// `environment`, and what would go to the standard streams is returned instead. A malformed
// environment value (or an argument that is not valid UTF-8) still panics on the calling thread.
struct ParsedCommandLine {
    CommandLineResult result;
    std::string standard_output;  // the help text, after HelpShown
    std::string standard_error;   // the --logfile warning, after Settings
};
ParsedCommandLine parse_command_line_with(std::span<const std::string> arguments,
                                          const EnvironmentLookup& environment);

// The help text for the program path.
std::string help_text(std::string_view program_path);

// Always: true; Never: false; Auto: true exactly when capture is on and standard output is a
// terminal. The first form asks isatty(1).
bool wants_color(const RunOptions& options);
bool wants_color(const RunOptions& options, bool stdout_is_terminal);

// --test-threads, else KESTRO_TEST_THREADS (a malformed value panics), else the available
// parallelism, else 1. The second form takes the environment and the processor count, which
// the first reads from the process each time it is called.
std::size_t effective_thread_count(const RunOptions& options);
std::size_t effective_thread_count(const RunOptions& options, const EnvironmentLookup& environment,
                                   std::optional<std::size_t> available_parallelism);

}  // namespace kestro::runner
