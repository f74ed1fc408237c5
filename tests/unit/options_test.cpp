// The command line and the environment settings: accepted command lines against the whole
// RunOptions they give, every refusal with its exact message, the help text, the fatal
// environment errors, which variables are read when, and the derived values.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runner/option_numbers.hpp"
#include "runner/options.hpp"
#include "runtime/panic.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

const std::string nightly_permission = std::string(env_unstable_options);

// An environment that remembers which variables were asked for, in order.
struct FakeEnvironment {
    Env values;
    std::vector<std::string> reads;

    EnvironmentLookup lookup() {
        return [this](std::string_view name) -> std::optional<std::string> {
            reads.emplace_back(name);
            const auto found = values.find(std::string(name));
            if (found == values.end()) {
                return std::nullopt;
            }
            return found->second;
        };
    }
};

std::vector<std::string> command_line(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"prog"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

ParsedCommandLine parse(const std::vector<std::string>& arguments, const Env& env,
                        std::vector<std::string>* reads = nullptr) {
    FakeEnvironment environment{env, {}};
    const auto all = command_line(arguments);
    ParsedCommandLine parsed = parse_command_line_with(all, environment.lookup());
    if (reads != nullptr) {
        *reads = environment.reads;
    }
    return parsed;
}

// Replaces the panic hook with a silent one while alive, so expected panics stay quiet.
class SilentPanics {
  public:
    SilentPanics() {
        runtime::set_hook([](const runtime::PanicInfo&) {});
    }
    ~SilentPanics() { runtime::take_hook(); }
    SilentPanics(const SilentPanics&) = delete;
    SilentPanics& operator=(const SilentPanics&) = delete;
};

// The message of the panic that `body` raises, or nothing when it returns.
std::optional<std::string> panic_message(const std::function<void()>& body) {
    SilentPanics silent;
    const auto result = runtime::catch_unwind(body);
    if (result) {
        return std::nullopt;
    }
    return std::string(result.error().message());
}

// ---------------------------------------------------------------------------------------------
// Accepted command lines

struct SettingsCase {
    std::string label;
    std::vector<std::string> arguments;
    Env env;
    std::function<void(RunOptions&)> expect;  // applied to the defaults
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.label;
}

class AcceptedCommandLine : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(AcceptedCommandLine, GivesTheseSettings) {
    const SettingsCase& c = GetParam();
    const ParsedCommandLine parsed = parse(c.arguments, c.env);
    ASSERT_TRUE(std::holds_alternative<Settings>(parsed.result))
        << (std::holds_alternative<Refused>(parsed.result)
                ? std::get<Refused>(parsed.result).message
                : "help shown");
    RunOptions expected;
    c.expect(expected);
    EXPECT_EQ(std::get<Settings>(parsed.result).options, expected);
    EXPECT_EQ(parsed.standard_output, "");
}

const Env nightly{{nightly_permission, "1"}};

Env nightly_with(Env extra) {
    extra.emplace(nightly_permission, "1");
    return extra;
}

const auto unchanged = [](RunOptions&) {};

INSTANTIATE_TEST_SUITE_P(
    Scanning, AcceptedCommandLine,
    ::testing::Values(
        SettingsCase{"no_arguments", {}, {}, unchanged},
        SettingsCase{
            "lone_dash_is_a_filter", {"-"}, {}, [](RunOptions& o) { o.name_filters = {"-"}; }},
        SettingsCase{"double_dash_ends_options",
                     {"--", "--list"},
                     {},
                     [](RunOptions& o) { o.name_filters = {"--list"}; }},
        SettingsCase{"everything_after_double_dash_is_free",
                     {"a", "--exact", "--", "-q", "--", "b"},
                     {},
                     [](RunOptions& o) {
                         o.name_filters = {"a", "-q", "--", "b"};
                         o.exact_match = true;
                     }},
        SettingsCase{"filters_and_options_mix",
                     {"foo", "--exact", "bar"},
                     {},
                     [](RunOptions& o) {
                         o.name_filters = {"foo", "bar"};
                         o.exact_match = true;
                     }},
        SettingsCase{"non_ascii_filter", {"é"}, {}, [](RunOptions& o) { o.name_filters = {"é"}; }},
        SettingsCase{"skip_values_in_order",
                     {"--skip", "a", "--skip=b"},
                     {},
                     [](RunOptions& o) {
                         o.skip_filters = {"a", "b"};
                     }},
        SettingsCase{"consumed_value_is_not_an_option",
                     {"--skip", "--exact"},
                     {},
                     [](RunOptions& o) { o.skip_filters = {"--exact"}; }},
        SettingsCase{"consumed_value_may_be_double_dash",
                     {"--skip", "--", "x"},
                     {},
                     [](RunOptions& o) {
                         o.skip_filters = {"--"};
                         o.name_filters = {"x"};
                     }},
        SettingsCase{"empty_attached_value_counts",
                     {"--skip="},
                     {},
                     [](RunOptions& o) { o.skip_filters = {""}; }},
        SettingsCase{"value_keeps_later_equals_signs",
                     {"--logfile=a=b"},
                     {},
                     [](RunOptions& o) { o.log_path = "a=b"; }},
        SettingsCase{"logfile_path_unchanged",
                     {"--logfile", " ./out dir/x.txt"},
                     {},
                     [](RunOptions& o) { o.log_path = " ./out dir/x.txt"; }},
        SettingsCase{"quiet_short",
                     {"-q"},
                     {},
                     [](RunOptions& o) { o.report_format = ReportFormat::Terse; }},
        SettingsCase{"quiet_long",
                     {"--quiet"},
                     {},
                     [](RunOptions& o) { o.report_format = ReportFormat::Terse; }},
        SettingsCase{"one_character_long_name_is_short",
                     {"--q"},
                     {},
                     [](RunOptions& o) { o.report_format = ReportFormat::Terse; }},
        SettingsCase{"format_decides_over_quiet", {"-q", "--format", "pretty"}, {}, unchanged},
        SettingsCase{"format_terse",
                     {"--format=terse"},
                     {},
                     [](RunOptions& o) { o.report_format = ReportFormat::Terse; }},
        SettingsCase{"group_of_flag_and_value_option",
                     {"-qZunstable-options"},
                     nightly,
                     [](RunOptions& o) { o.report_format = ReportFormat::Terse; }},
        SettingsCase{"old_nocapture_spelling",
                     {"--nocapture"},
                     {},
                     [](RunOptions& o) { o.no_capture = true; }},
        SettingsCase{"both_capture_spellings_are_no_repetition",
                     {"--nocapture", "--no-capture"},
                     {},
                     [](RunOptions& o) { o.no_capture = true; }},
        SettingsCase{"no_capture_with_show_output",
                     {"--no-capture", "--show-output"},
                     {},
                     [](RunOptions& o) {
                         o.no_capture = true;
                         o.show_passing_output = true;
                     }},
        SettingsCase{
            "exact_without_filters", {"--exact"}, {}, [](RunOptions& o) { o.exact_match = true; }},
        SettingsCase{"list_with_other_options",
                     {"--list", "--bench", "--test", "--exact", "--color", "never",
                      "--include-ignored", "--skip", "s", "--test-threads", "2", "x"},
                     {},
                     [](RunOptions& o) {
                         o.list_mode = true;
                         o.include_benchmarks = true;
                         o.exact_match = true;
                         o.color_mode = ColorMode::Never;
                         o.ignored_mode = IgnoredMode::Include;
                         o.skip_filters = {"s"};
                         o.thread_count = 2;
                         o.name_filters = {"x"};
                     }},
        SettingsCase{"bench_alone_turns_tests_off",
                     {"--bench"},
                     {},
                     [](RunOptions& o) {
                         o.include_benchmarks = true;
                         o.include_tests = false;
                     }},
        SettingsCase{"bench_and_test",
                     {"--test", "--bench"},
                     {},
                     [](RunOptions& o) { o.include_benchmarks = true; }},
        SettingsCase{"test_alone", {"--test"}, {}, unchanged},
        SettingsCase{"ignored",
                     {"--ignored"},
                     {},
                     [](RunOptions& o) { o.ignored_mode = IgnoredMode::Only; }},
        SettingsCase{"include_ignored",
                     {"--include-ignored"},
                     {},
                     [](RunOptions& o) { o.ignored_mode = IgnoredMode::Include; }},
        SettingsCase{"color_always",
                     {"--color", "always"},
                     {},
                     [](RunOptions& o) { o.color_mode = ColorMode::Always; }},
        SettingsCase{"color_auto", {"--color=auto"}, {}, unchanged}),
    [](const auto& info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(
    Numbers, AcceptedCommandLine,
    ::testing::Values(SettingsCase{"threads_with_plus",
                                   {"--test-threads=+4"},
                                   {},
                                   [](RunOptions& o) { o.thread_count = 4; }},
                      SettingsCase{"threads_leading_zeros",
                                   {"--test-threads", "007"},
                                   {},
                                   [](RunOptions& o) { o.thread_count = 7; }},
                      SettingsCase{"threads_largest",
                                   {"--test-threads", "18446744073709551615"},
                                   {},
                                   [](RunOptions& o) {
                                       o.thread_count = std::numeric_limits<std::size_t>::max();
                                   }},
                      SettingsCase{
                          "seed_largest",
                          {"-Z", "unstable-options", "--shuffle-seed", "+0018446744073709551615"},
                          nightly,
                          [](RunOptions& o) {
                              o.order_seed = std::numeric_limits<std::uint64_t>::max();
                          }},
                      SettingsCase{"seed_zero",
                                   {"-Z", "unstable-options", "--shuffle-seed=0"},
                                   nightly,
                                   [](RunOptions& o) { o.order_seed = 0; }}),
    [](const auto& info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(
    UnstableFeatures, AcceptedCommandLine,
    ::testing::Values(
        SettingsCase{"switch_short_attached", {"-Zunstable-options"}, nightly, unchanged},
        SettingsCase{"switch_long_spelling", {"--Z=unstable-options"}, nightly, unchanged},
        SettingsCase{"permission_only_needs_presence",
                     {"-Z", "unstable-options"},
                     {{nightly_permission, ""}},
                     unchanged},
        SettingsCase{"format_json",
                     {"-Z", "unstable-options", "--format", "json"},
                     nightly,
                     [](RunOptions& o) { o.report_format = ReportFormat::Json; }},
        SettingsCase{"format_junit",
                     {"-Z", "unstable-options", "--format=junit"},
                     nightly,
                     [](RunOptions& o) { o.report_format = ReportFormat::Junit; }},
        SettingsCase{"experimental_flags",
                     {"-Z", "unstable-options", "--force-run-in-process", "--exclude-should-panic",
                      "--fail-fast", "--shuffle"},
                     nightly,
                     [](RunOptions& o) {
                         o.force_in_process = true;
                         o.exclude_expected_panics = true;
                         o.stop_on_first_failure = true;
                         o.shuffle_order = true;
                     }},
        SettingsCase{"report_time_defaults",
                     {"-Z", "unstable-options", "--report-time"},
                     nightly,
                     [](RunOptions& o) { o.timing = TimingOptions{}; }},
        SettingsCase{"ensure_time_fails_on_excess",
                     {"-Z", "unstable-options", "--ensure-time"},
                     nightly,
                     [](RunOptions& o) {
                         o.timing = TimingOptions{};
                         o.timing->fail_on_excess = true;
                     }},
        SettingsCase{"both_time_flags",
                     {"-Z", "unstable-options", "--report-time", "--ensure-time"},
                     nightly,
                     [](RunOptions& o) {
                         o.timing = TimingOptions{};
                         o.timing->fail_on_excess = true;
                     }}),
    [](const auto& info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(
    Environment, AcceptedCommandLine,
    ::testing::Values(
        SettingsCase{"capture_variable_empty",
                     {},
                     {{"KESTRO_TEST_NOCAPTURE", ""}},
                     [](RunOptions& o) { o.no_capture = true; }},
        SettingsCase{"capture_variable_space_zero",
                     {},
                     {{"KESTRO_TEST_NOCAPTURE", " 0"}},
                     [](RunOptions& o) { o.no_capture = true; }},
        SettingsCase{"capture_variable_one",
                     {},
                     {{"KESTRO_TEST_NOCAPTURE", "1"}},
                     [](RunOptions& o) { o.no_capture = true; }},
        SettingsCase{"capture_variable_zero", {}, {{"KESTRO_TEST_NOCAPTURE", "0"}}, unchanged},
        SettingsCase{"capture_flag_wins_over_zero",
                     {"--no-capture"},
                     {{"KESTRO_TEST_NOCAPTURE", "0"}},
                     [](RunOptions& o) { o.no_capture = true; }},
        SettingsCase{"shuffle_variable_with_switch",
                     {"-Z", "unstable-options"},
                     nightly_with({{"KESTRO_TEST_SHUFFLE", "yes"}}),
                     [](RunOptions& o) { o.shuffle_order = true; }},
        SettingsCase{"shuffle_variable_empty_with_switch",
                     {"-Z", "unstable-options"},
                     nightly_with({{"KESTRO_TEST_SHUFFLE", ""}}),
                     [](RunOptions& o) { o.shuffle_order = true; }},
        SettingsCase{"shuffle_variable_zero",
                     {"-Z", "unstable-options"},
                     nightly_with({{"KESTRO_TEST_SHUFFLE", "0"}}),
                     unchanged},
        SettingsCase{
            "shuffle_variable_without_switch", {}, {{"KESTRO_TEST_SHUFFLE", "1"}}, unchanged},
        SettingsCase{"seed_variable_with_switch",
                     {"-Z", "unstable-options"},
                     nightly_with({{"KESTRO_TEST_SHUFFLE_SEED", "+042"}}),
                     [](RunOptions& o) { o.order_seed = 42; }},
        SettingsCase{"seed_variable_ignored_without_switch",
                     {},
                     {{"KESTRO_TEST_SHUFFLE_SEED", "not a number"}},
                     unchanged},
        SettingsCase{"seed_option_wins_over_variable",
                     {"-Z", "unstable-options", "--shuffle-seed", "7"},
                     nightly_with({{"KESTRO_TEST_SHUFFLE_SEED", "not a number"}}),
                     [](RunOptions& o) { o.order_seed = 7; }},
        SettingsCase{"time_limits_from_variables",
                     {"-Z", "unstable-options", "--report-time"},
                     nightly_with({{"KESTRO_TEST_TIME_UNIT", "200,200"},
                                   {"KESTRO_TEST_TIME_INTEGRATION", "+007,0010"},
                                   {"KESTRO_TEST_TIME_DOCTEST", "0,3000"}}),
                     [](RunOptions& o) {
                         o.timing = TimingOptions{false, {200ms, 200ms}, {7ms, 10ms}, {0ms, 3s}};
                     }},
        SettingsCase{
            "time_limits_too_long_for_a_duration_saturate",
            {"-Z", "unstable-options", "--ensure-time"},
            nightly_with({{"KESTRO_TEST_TIME_UNIT", "9223372036854,18446744073709551615"}}),
            [](RunOptions& o) {
                o.timing = TimingOptions{};
                o.timing->fail_on_excess = true;
                o.timing->unit_limits = {9223372036854ms, std::chrono::nanoseconds::max()};
            }},
        SettingsCase{"time_variables_ignored_without_time_flags",
                     {"-Z", "unstable-options"},
                     nightly_with({{"KESTRO_TEST_TIME_UNIT", "500,200"},
                                   {"KESTRO_TEST_TIME_INTEGRATION", "500"},
                                   {"KESTRO_TEST_TIME_DOCTEST", "x"}}),
                     unchanged},
        SettingsCase{"thread_variable_not_read_while_parsing",
                     {},
                     {{"KESTRO_TEST_THREADS", "0"}},
                     unchanged}),
    [](const auto& info) { return info.param.label; });

// ---------------------------------------------------------------------------------------------
// Refusals

struct RefusalCase {
    std::string label;
    std::vector<std::string> arguments;
    Env env;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class RefusedCommandLine : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedCommandLine, IsRefusedWithThisMessage) {
    const RefusalCase& c = GetParam();
    const ParsedCommandLine parsed = parse(c.arguments, c.env);
    ASSERT_TRUE(std::holds_alternative<Refused>(parsed.result));
    EXPECT_EQ(std::get<Refused>(parsed.result).message, c.message);
    EXPECT_EQ(parsed.standard_output, "");
    EXPECT_EQ(parsed.standard_error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Scanning, RefusedCommandLine,
    ::testing::Values(
        RefusalCase{
            "flag_with_value", {"--list=yes"}, {}, "Option 'list' does not take an argument"},
        RefusalCase{
            "flag_with_empty_value", {"--exact="}, {}, "Option 'exact' does not take an argument"},
        RefusalCase{"short_flag_with_value_by_long_spelling",
                    {"--q=1"},
                    {},
                    "Option 'q' does not take an argument"},
        RefusalCase{"no_abbreviations", {"--lis"}, {}, "Unrecognized option: 'lis'"},
        RefusalCase{"case_sensitive", {"--LIST"}, {}, "Unrecognized option: 'LIST'"},
        RefusalCase{"unknown_long_with_value", {"--bogus=1"}, {}, "Unrecognized option: 'bogus'"},
        RefusalCase{"empty_long_name", {"--=x"}, {}, "Unrecognized option: ''"},
        RefusalCase{"unknown_short", {"-x"}, {}, "Unrecognized option: 'x'"},
        RefusalCase{"unknown_one_character_long", {"--x"}, {}, "Unrecognized option: 'x'"},
        RefusalCase{"long_name_of_a_short_only_entry", {"--Zz"}, {}, "Unrecognized option: 'Zz'"},
        RefusalCase{"unknown_in_group", {"-qx"}, {}, "Unrecognized option: 'x'"},
        RefusalCase{"equals_in_group", {"-q=1"}, {}, "Unrecognized option: '='"},
        RefusalCase{"non_ascii_short", {"-é"}, {}, "Unrecognized option: 'é'"},
        RefusalCase{"non_ascii_long", {"--é"}, {}, "Unrecognized option: 'é'"},
        RefusalCase{
            "missing_value", {"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
        RefusalCase{"missing_value_in_group", {"-qZ"}, {}, "Argument to option 'Z' missing"},
        RefusalCase{
            "missing_value_by_long_spelling", {"--Z"}, {}, "Argument to option 'Z' missing"},
        RefusalCase{"repeated_in_group", {"-qq"}, {}, "Option 'quiet' given more than once"},
        RefusalCase{"repeated_short_and_long",
                    {"-q", "--quiet"},
                    {},
                    "Option 'quiet' given more than once"},
        RefusalCase{"repeated_by_one_character_long",
                    {"--q", "--quiet"},
                    {},
                    "Option 'quiet' given more than once"},
        RefusalCase{
            "repeated_short_only_entry", {"-Z", "a", "-Zb"}, {}, "Option 'Z' given more than once"},
        RefusalCase{"repeated_single",
                    {"--color", "auto", "--color=auto"},
                    {},
                    "Option 'color' given more than once"},
        RefusalCase{
            "repeated_help", {"--help", "--help"}, {}, "Option 'help' given more than once"},
        RefusalCase{
            "repeated_help_spellings", {"-h", "--h"}, {}, "Option 'help' given more than once"},
        RefusalCase{"repeats_found_in_table_order",
                    {"--exact", "--exact", "--list", "--list"},
                    {},
                    "Option 'list' given more than once"},
        RefusalCase{"scan_failure_before_repeats",
                    {"-q", "-q", "--bogus"},
                    {},
                    "Unrecognized option: 'bogus'"},
        RefusalCase{
            "first_scan_failure_stops", {"--bogus", "--lis"}, {}, "Unrecognized option: 'bogus'"},
        RefusalCase{"help_does_not_hide_scan_failure",
                    {"--help", "--bogus"},
                    {},
                    "Unrecognized option: 'bogus'"}),
    [](const auto& info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(
    UnstableFeatures, RefusedCommandLine,
    ::testing::Values(
        RefusalCase{"switch_without_permission",
                    {"-Z", "unstable-options"},
                    {},
                    "the option `Z` is only accepted on the nightly compiler"},
        RefusalCase{"permission_checked_before_value",
                    {"-Z", "other"},
                    {},
                    "the option `Z` is only accepted on the nightly compiler"},
        RefusalCase{"switch_value_with_equals",
                    {"-Z=unstable-options"},
                    nightly,
                    "Unrecognized option to `Z`"},
        RefusalCase{"switch_value_case_sensitive",
                    {"-Z", "Unstable-options"},
                    nightly,
                    "Unrecognized option to `Z`"},
        RefusalCase{"force_run_in_process",
                    {"--force-run-in-process"},
                    {},
                    "The \"force-run-in-process\" flag is only accepted on the nightly compiler "
                    "with -Z unstable-options"},
        RefusalCase{"exclude_should_panic",
                    {"--exclude-should-panic"},
                    {},
                    "The \"exclude-should-panic\" flag is only accepted on the nightly compiler "
                    "with -Z unstable-options"},
        RefusalCase{"fail_fast",
                    {"--fail-fast"},
                    {},
                    "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z "
                    "unstable-options"},
        RefusalCase{"report_time",
                    {"--report-time"},
                    {},
                    "The \"report-time\" flag is only accepted on the nightly compiler with -Z "
                    "unstable-options"},
        RefusalCase{"ensure_time",
                    {"--ensure-time"},
                    {},
                    "The \"ensure-time\" flag is only accepted on the nightly compiler with -Z "
                    "unstable-options"},
        RefusalCase{"shuffle",
                    {"--shuffle"},
                    {},
                    "The \"shuffle\" flag is only accepted on the nightly compiler with -Z "
                    "unstable-options"},
        RefusalCase{"shuffle_seed_before_its_value",
                    {"--shuffle-seed", "x"},
                    {},
                    "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z "
                    "unstable-options"},
        RefusalCase{"permission_alone_is_not_the_switch",
                    {"--shuffle"},
                    nightly,
                    "The \"shuffle\" flag is only accepted on the nightly compiler with -Z "
                    "unstable-options"},
        RefusalCase{"json_without_switch",
                    {"--format", "json"},
                    {},
                    "The \"json\" format is only accepted on the nightly compiler with -Z "
                    "unstable-options"},
        RefusalCase{"junit_without_switch",
                    {"--format=junit"},
                    {},
                    "The \"junit\" format is only accepted on the nightly compiler with -Z "
                    "unstable-options"}),
    [](const auto& info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedCommandLine,
    ::testing::Values(
        RefusalCase{"ignored_modes_exclusive",
                    {"--include-ignored", "--ignored"},
                    {},
                    "the options --include-ignored and --ignored are mutually exclusive"},
        RefusalCase{
            "threads_zero", {"--test-threads=0"}, {}, "argument for --test-threads must not be 0"},
        RefusalCase{"threads_zeros",
                    {"--test-threads", "00"},
                    {},
                    "argument for --test-threads must not be 0"},
        RefusalCase{"threads_plus_zero",
                    {"--test-threads", "+0"},
                    {},
                    "argument for --test-threads must not be 0"},
        RefusalCase{"threads_negative",
                    {"--test-threads=-1"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: invalid digit found "
                    "in string)"},
        RefusalCase{"threads_empty",
                    {"--test-threads="},
                    {},
                    "argument for --test-threads must be a number > 0 (error: cannot parse "
                    "integer from empty string)"},
        RefusalCase{"threads_too_large",
                    {"--test-threads", "99999999999999999999"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: number too large "
                    "to fit in target type)"},
        RefusalCase{"threads_one_past_the_largest",
                    {"--test-threads", "18446744073709551616"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: number too large "
                    "to fit in target type)"},
        RefusalCase{"threads_lone_plus",
                    {"--test-threads", "+"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: invalid digit found "
                    "in string)"},
        RefusalCase{"threads_two_plus",
                    {"--test-threads", "++4"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: invalid digit found "
                    "in string)"},
        RefusalCase{"threads_space",
                    {"--test-threads", " 4"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: invalid digit found "
                    "in string)"},
        RefusalCase{"threads_separator",
                    {"--test-threads", "1_000"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: invalid digit found "
                    "in string)"},
        RefusalCase{"threads_syntax_judged_before_size",
                    {"--test-threads", "99999999999999999999x"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: invalid digit found "
                    "in string)"},
        RefusalCase{"seed_not_a_number",
                    {"-Z", "unstable-options", "--shuffle-seed", "x"},
                    nightly,
                    "argument for --shuffle-seed must be a number (error: invalid digit found in "
                    "string)"},
        RefusalCase{"seed_empty",
                    {"-Z", "unstable-options", "--shuffle-seed="},
                    nightly,
                    "argument for --shuffle-seed must be a number (error: cannot parse integer "
                    "from empty string)"},
        RefusalCase{"seed_too_large",
                    {"-Z", "unstable-options", "--shuffle-seed", "18446744073709551616"},
                    nightly,
                    "argument for --shuffle-seed must be a number (error: number too large to fit "
                    "in target type)"},
        RefusalCase{"seed_negative",
                    {"-Z", "unstable-options", "--shuffle-seed", "-5"},
                    nightly,
                    "argument for --shuffle-seed must be a number (error: invalid digit found in "
                    "string)"},
        RefusalCase{"color_upper_case",
                    {"--color", "AUTO"},
                    {},
                    "argument for --color must be auto, always, or never (was AUTO)"},
        RefusalCase{"color_empty",
                    {"--color="},
                    {},
                    "argument for --color must be auto, always, or never (was )"},
        RefusalCase{"format_upper_case",
                    {"--format", "JSON"},
                    {},
                    "argument for --format must be pretty, terse, json or junit (was JSON)"},
        RefusalCase{"format_unknown_with_switch",
                    {"-Z", "unstable-options", "--format", "xml"},
                    nightly,
                    "argument for --format must be pretty, terse, json or junit (was xml)"}),
    [](const auto& info) { return info.param.label; });

// Several faults at once: the earliest step of building the settings decides.
INSTANTIATE_TEST_SUITE_P(
    CheckOrder, RefusedCommandLine,
    ::testing::Values(
        RefusalCase{"switch_before_experimental_flags",
                    {"--shuffle", "-Z", "x"},
                    nightly,
                    "Unrecognized option to `Z`"},
        RefusalCase{"force_run_before_shuffle",
                    {"--shuffle", "--force-run-in-process"},
                    {},
                    "The \"force-run-in-process\" flag is only accepted on the nightly compiler "
                    "with -Z unstable-options"},
        RefusalCase{"report_time_before_ensure_time",
                    {"--ensure-time", "--report-time"},
                    {},
                    "The \"report-time\" flag is only accepted on the nightly compiler with -Z "
                    "unstable-options"},
        RefusalCase{"seed_before_ignored_modes",
                    {"--include-ignored", "--ignored", "--shuffle-seed", "1"},
                    {},
                    "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z "
                    "unstable-options"},
        RefusalCase{"ignored_modes_before_threads",
                    {"--test-threads", "0", "--include-ignored", "--ignored"},
                    {},
                    "the options --include-ignored and --ignored are mutually exclusive"},
        RefusalCase{"threads_before_color",
                    {"--color", "x", "--test-threads", "abc"},
                    {},
                    "argument for --test-threads must be a number > 0 (error: invalid digit found "
                    "in string)"},
        RefusalCase{"color_before_format",
                    {"--format", "json", "--color", "x"},
                    {},
                    "argument for --color must be auto, always, or never (was x)"},
        RefusalCase{"shuffle_before_json",
                    {"--format", "json", "--shuffle"},
                    {},
                    "The \"shuffle\" flag is only accepted on the nightly compiler with -Z "
                    "unstable-options"}),
    [](const auto& info) { return info.param.label; });

TEST(RefusedCommandLine, ReadsNoVariableWhenTheScanFails) {
    std::vector<std::string> reads;
    parse({"--bogus", "-Z", "unstable-options"}, nightly, &reads);
    EXPECT_TRUE(reads.empty());
}

// ---------------------------------------------------------------------------------------------
// Help

class HelpRequest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(HelpRequest, ShowsTheHelpBeforeAnyOtherCheckAndReadsNoVariable) {
    std::vector<std::string> reads;
    // Values that would refuse or panic if anything past the scan looked at them.
    const Env env{{"KESTRO_TEST_NOCAPTURE", "1"},
                  {"KESTRO_TEST_SHUFFLE_SEED", "x"},
                  {"KESTRO_TEST_TIME_UNIT", "5"}};
    const ParsedCommandLine parsed = parse(GetParam(), env, &reads);
    EXPECT_TRUE(std::holds_alternative<HelpShown>(parsed.result));
    EXPECT_EQ(parsed.standard_output, help_text("prog"));
    EXPECT_EQ(parsed.standard_error, "");
    EXPECT_TRUE(reads.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, HelpRequest,
    ::testing::Values(std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                      std::vector<std::string>{"--h"}, std::vector<std::string>{"-qh"},
                      std::vector<std::string>{"filter", "--help"},
                      std::vector<std::string>{"--help", "--test-threads", "0"},
                      std::vector<std::string>{"--help", "--format=xml"},
                      std::vector<std::string>{"--help", "-Z", "unstable-options"},
                      std::vector<std::string>{"--help", "-Z", "unstable-options", "--report-time"},
                      std::vector<std::string>{"--include-ignored", "--ignored", "--help"},
                      std::vector<std::string>{"--help", "--logfile", "out.txt"}));

TEST(HelpText, UsageLineShowsTheProgramPathUnchanged) {
    const ParsedCommandLine parsed =
        parse_command_line_with(std::vector<std::string>{"./build dir/t", "-h"},
                                [](std::string_view) { return std::nullopt; });
    EXPECT_TRUE(parsed.standard_output.starts_with(
        "Usage: ./build dir/t [OPTIONS] [FILTERS...]\n\nOptions:\n"));
}

TEST(HelpText, IsExactlyThis) {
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

TEST(OptionTable, HasTheEntriesInHelpOrderWithTheHiddenOneLast) {
    std::string listing;
    for (const OptionSpec& spec : option_table()) {
        listing += std::string(main_name(spec));
        if (spec.short_name != '\0' && !spec.long_name.empty()) {
            listing += std::string("/-") + spec.short_name;
        }
        listing += spec.kind == OptionKind::Flag     ? " flag"
                   : spec.kind == OptionKind::Single ? " single"
                                                     : " multi";
        if (!spec.hint.empty()) {
            listing += " " + std::string(spec.hint);
        }
        if (spec.unstable) {
            listing += " unstable";
        }
        listing += "\n";
    }
    EXPECT_EQ(listing,
              "include-ignored flag\n"
              "ignored flag\n"
              "force-run-in-process flag unstable\n"
              "exclude-should-panic flag unstable\n"
              "test flag\n"
              "bench flag\n"
              "list flag\n"
              "fail-fast flag unstable\n"
              "help/-h flag\n"
              "logfile single PATH\n"
              "no-capture flag\n"
              "test-threads single n_threads\n"
              "skip multi FILTER\n"
              "quiet/-q flag\n"
              "exact flag\n"
              "color single auto|always|never\n"
              "format single pretty|terse|json|junit\n"
              "show-output flag\n"
              "Z single unstable-options\n"
              "report-time flag unstable\n"
              "ensure-time flag unstable\n"
              "shuffle flag unstable\n"
              "shuffle-seed single SEED unstable\n"
              "nocapture flag\n");
    EXPECT_EQ(listed_option_count, 23u);
}

// The help re-flows descriptions, so it cannot show the stored indentation and blank lines.
TEST(OptionTable, KeepsTheStoredLinesOfMultiLineDescriptions) {
    const auto table = option_table();
    EXPECT_EQ(table[15].description,
              "Configure coloring of output:\n"
              "            auto   = colorize if stdout is a tty and tests are run on serially "
              "(default);\n"
              "            always = always colorize output;\n"
              "            never  = never colorize output;");
    EXPECT_EQ(table[16].description,
              "Configure formatting of output:\n"
              "            pretty = Print verbose output;\n"
              "            terse  = Display one character per test;\n"
              "            json   = Output a json document;\n"
              "            junit  = Output a JUnit document");
    EXPECT_EQ(table[18].description,
              "Enable nightly-only flags:\n"
              "            unstable-options = Allow use of experimental features");
    EXPECT_EQ(table[19].description,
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
    EXPECT_EQ(table[20].description,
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
    EXPECT_EQ(table[23].description, "Deprecated, use `--no-capture`");
}

// ---------------------------------------------------------------------------------------------
// The --logfile warning

TEST(LogfileWarning, IsWrittenWithoutLineEndAfterTheSettingsAreBuilt) {
    const ParsedCommandLine parsed = parse({"--logfile", "out.txt"}, {});
    ASSERT_TRUE(std::holds_alternative<Settings>(parsed.result));
    EXPECT_EQ(std::get<Settings>(parsed.result).options.log_path, "out.txt");
    EXPECT_EQ(parsed.standard_error, "warning: `--logfile` is deprecated");
    EXPECT_EQ(parsed.standard_output, "");
}

TEST(LogfileWarning, IsNotWrittenWhenALaterCheckRefuses) {
    const ParsedCommandLine parsed = parse({"--logfile", "out.txt", "--color", "x"}, {});
    EXPECT_TRUE(std::holds_alternative<Refused>(parsed.result));
    EXPECT_EQ(parsed.standard_error, "");
}

TEST(LogfileWarning, IsNotWrittenForOtherRuns) {
    EXPECT_EQ(parse({"--nocapture"}, {}).standard_error, "");
}

// ---------------------------------------------------------------------------------------------
// Which variables are read, and when

struct ReadCase {
    std::string label;
    std::vector<std::string> arguments;
    std::vector<std::string> reads;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.label;
}

class EnvironmentReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EnvironmentReads, AreExactlyThese) {
    std::vector<std::string> reads;
    const ParsedCommandLine parsed = parse(GetParam().arguments, nightly, &reads);
    EXPECT_TRUE(std::holds_alternative<Settings>(parsed.result));
    EXPECT_EQ(reads, GetParam().reads);
}

INSTANTIATE_TEST_SUITE_P(
    Parsing, EnvironmentReads,
    ::testing::Values(ReadCase{"default_reads_only_capture", {}, {"KESTRO_TEST_NOCAPTURE"}},
                      ReadCase{"capture_flag_reads_nothing", {"--no-capture"}, {}},
                      ReadCase{"old_capture_flag_reads_nothing", {"--nocapture"}, {}},
                      ReadCase{"switch_reads_shuffle_and_seed",
                               {"-Z", "unstable-options"},
                               {"KESTRO_UNSTABLE_OPTIONS", "KESTRO_TEST_SHUFFLE",
                                "KESTRO_TEST_SHUFFLE_SEED", "KESTRO_TEST_NOCAPTURE"}},
                      ReadCase{"options_replace_their_variables",
                               {"-Z", "unstable-options", "--shuffle", "--shuffle-seed", "1",
                                "--no-capture"},
                               {"KESTRO_UNSTABLE_OPTIONS"}},
                      ReadCase{"time_limits_unit_integration_doc",
                               {"-Z", "unstable-options", "--ensure-time", "--shuffle",
                                "--shuffle-seed=1", "--nocapture"},
                               {"KESTRO_UNSTABLE_OPTIONS", "KESTRO_TEST_TIME_UNIT",
                                "KESTRO_TEST_TIME_INTEGRATION", "KESTRO_TEST_TIME_DOCTEST"}}),
    [](const auto& info) { return info.param.label; });

// ---------------------------------------------------------------------------------------------
// Fatal environment errors

struct FatalCase {
    std::string label;
    std::vector<std::string> arguments;
    Env env;
    std::string message;
};

void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.label;
}

class FatalEnvironment : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalEnvironment, PanicsWithThisMessage) {
    const FatalCase& c = GetParam();
    EXPECT_EQ(panic_message([&] { parse(c.arguments, nightly_with(c.env)); }), c.message);
}

const std::vector<std::string> report_time{"-Z", "unstable-options", "--report-time"};

INSTANTIATE_TEST_SUITE_P(
    Parsing, FatalEnvironment,
    ::testing::Values(
        FatalCase{"seed_not_a_number",
                  {"-Z", "unstable-options"},
                  {{"KESTRO_TEST_SHUFFLE_SEED", "abc"}},
                  "KESTRO_TEST_SHUFFLE_SEED is `abc`, should be a number."},
        FatalCase{"seed_empty",
                  {"-Z", "unstable-options"},
                  {{"KESTRO_TEST_SHUFFLE_SEED", ""}},
                  "KESTRO_TEST_SHUFFLE_SEED is ``, should be a number."},
        FatalCase{"seed_too_large",
                  {"-Z", "unstable-options"},
                  {{"KESTRO_TEST_SHUFFLE_SEED", "18446744073709551616"}},
                  "KESTRO_TEST_SHUFFLE_SEED is `18446744073709551616`, should be a number."},
        FatalCase{"time_without_comma",
                  report_time,
                  {{"KESTRO_TEST_TIME_UNIT", "500"}},
                  "Duration variable KESTRO_TEST_TIME_UNIT expected to have 2 numbers separated "
                  "by comma, but got 500"},
        FatalCase{"time_warn_above_critical",
                  report_time,
                  {{"KESTRO_TEST_TIME_UNIT", "500,200"}},
                  "Test execution warn time should be less or equal to the critical time"},
        FatalCase{"time_split_at_first_comma",
                  report_time,
                  {{"KESTRO_TEST_TIME_UNIT", "1,2,3"}},
                  "Duration value in variable KESTRO_TEST_TIME_UNIT is expected to be a number, "
                  "but got 2,3"},
        FatalCase{"time_warn_part_checked_first",
                  report_time,
                  {{"KESTRO_TEST_TIME_UNIT", "x,y"}},
                  "Duration value in variable KESTRO_TEST_TIME_UNIT is expected to be a number, "
                  "but got x"},
        FatalCase{"time_empty_warn_part",
                  report_time,
                  {{"KESTRO_TEST_TIME_UNIT", ",5"}},
                  "Duration value in variable KESTRO_TEST_TIME_UNIT is expected to be a number, "
                  "but got "},
        FatalCase{"time_part_too_large",
                  report_time,
                  {{"KESTRO_TEST_TIME_UNIT", "1,18446744073709551616"}},
                  "Duration value in variable KESTRO_TEST_TIME_UNIT is expected to be a number, "
                  "but got 18446744073709551616"},
        FatalCase{"time_empty_value",
                  report_time,
                  {{"KESTRO_TEST_TIME_UNIT", ""}},
                  "Duration variable KESTRO_TEST_TIME_UNIT expected to have 2 numbers separated "
                  "by comma, but got "},
        FatalCase{"unit_variable_read_before_integration",
                  {"-Z", "unstable-options", "--ensure-time"},
                  {{"KESTRO_TEST_TIME_UNIT", "9"}, {"KESTRO_TEST_TIME_INTEGRATION", "9"}},
                  "Duration variable KESTRO_TEST_TIME_UNIT expected to have 2 numbers separated "
                  "by comma, but got 9"},
        FatalCase{"integration_variable",
                  report_time,
                  {{"KESTRO_TEST_TIME_UNIT", "1,2"}, {"KESTRO_TEST_TIME_INTEGRATION", "3,-4"}},
                  "Duration value in variable KESTRO_TEST_TIME_INTEGRATION is expected to be a "
                  "number, but got -4"},
        FatalCase{"doc_variable",
                  report_time,
                  {{"KESTRO_TEST_TIME_DOCTEST", "4,3"}},
                  "Test execution warn time should be less or equal to the critical time"},
        // Timing is built right after the time flags are checked, before the seed is looked at.
        FatalCase{"time_error_before_seed_refusal",
                  {"-Z", "unstable-options", "--report-time", "--shuffle-seed", "x"},
                  {{"KESTRO_TEST_TIME_DOCTEST", "bad"}},
                  "Duration variable KESTRO_TEST_TIME_DOCTEST expected to have 2 numbers "
                  "separated by comma, but got bad"}),
    [](const auto& info) { return info.param.label; });

TEST(FatalEnvironment, NonUtf8ArgumentPanicsBeforeScanning) {
    const std::vector<std::string> arguments{"prog", "--bogus", "a\xff"};
    const auto message = panic_message(
        [&] { parse_command_line_with(arguments, [](std::string_view) { return std::nullopt; }); });
    EXPECT_EQ(message, "argument 2 is not valid UTF-8: a\\xff");
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(NumberSyntax, BoundIsTheFieldsRange) {
    EXPECT_EQ(parse_number("255", 255), 255u);
    EXPECT_EQ(parse_number("256", 255), std::unexpected(NumberError::TooLarge));
    EXPECT_EQ(parse_number("0000000000000000000000000001", 1), 1u);
    EXPECT_EQ(parse_number("-0", 10), std::unexpected(NumberError::InvalidDigit));
    EXPECT_EQ(parse_number("4+", 10), std::unexpected(NumberError::InvalidDigit));
}

// ---------------------------------------------------------------------------------------------
// Derived values

struct ColorCase {
    ColorMode mode;
    bool no_capture;
    bool terminal;
    bool expected;
};

TEST(WantsColor, FollowsTheModeCaptureAndTerminal) {
    const ColorCase cases[] = {
        {ColorMode::Always, true, false, true}, {ColorMode::Always, false, false, true},
        {ColorMode::Never, false, true, false}, {ColorMode::Never, true, true, false},
        {ColorMode::Auto, false, true, true},   {ColorMode::Auto, false, false, false},
        {ColorMode::Auto, true, true, false},   {ColorMode::Auto, true, false, false},
    };
    for (const ColorCase& c : cases) {
        RunOptions options;
        options.color_mode = c.mode;
        options.no_capture = c.no_capture;
        EXPECT_EQ(wants_color(options, c.terminal), c.expected)
            << static_cast<int>(c.mode) << " no_capture=" << c.no_capture
            << " terminal=" << c.terminal;
    }
}

struct ThreadCase {
    std::string label;
    std::optional<std::size_t> option;
    std::optional<std::string> variable;
    std::optional<std::size_t> processors;
    std::size_t expected;
    bool variable_read;
};

TEST(EffectiveThreadCount, TakesOptionThenVariableThenProcessorsThenOne) {
    const ThreadCase cases[] = {
        {"option_wins", 3, "9", 5, 3, false},
        {"variable", std::nullopt, "9", 5, 9, true},
        {"variable_with_plus_and_zeros", std::nullopt, "+002", 5, 2, true},
        {"processors", std::nullopt, std::nullopt, 5, 5, true},
        {"platform_cannot_tell", std::nullopt, std::nullopt, std::nullopt, 1, true},
    };
    for (const ThreadCase& c : cases) {
        FakeEnvironment environment;
        if (c.variable) {
            environment.values.emplace(env_thread_count, *c.variable);
        }
        RunOptions options;
        options.thread_count = c.option;
        EXPECT_EQ(effective_thread_count(options, environment.lookup(), c.processors), c.expected)
            << c.label;
        EXPECT_EQ(!environment.reads.empty(), c.variable_read) << c.label;
    }
}

TEST(EffectiveThreadCount, MalformedVariablePanics) {
    for (const std::string value : {"0", "00", "", "x", "-3", " 2", "99999999999999999999"}) {
        FakeEnvironment environment;
        environment.values.emplace(env_thread_count, value);
        EXPECT_EQ(
            panic_message([&] { effective_thread_count(RunOptions{}, environment.lookup(), 4); }),
            "KESTRO_TEST_THREADS is `" + value + "`, should be a positive integer.")
            << value;
    }
}

TEST(LimitsFor, PicksTheKindsLimitsAndFixedOnesForUnknown) {
    const TimingOptions timing{true, {1ms, 2ms}, {3ms, 4ms}, {5ms, 6ms}};
    EXPECT_EQ(limits_for(timing, TestKind::Unit), (TimeLimits{1ms, 2ms}));
    EXPECT_EQ(limits_for(timing, TestKind::Integration), (TimeLimits{3ms, 4ms}));
    EXPECT_EQ(limits_for(timing, TestKind::Doc), (TimeLimits{5ms, 6ms}));
    EXPECT_EQ(limits_for(timing, TestKind::Unknown), (TimeLimits{60s, 120s}));
}

TEST(TimingOptions, DefaultLimits) {
    const TimingOptions timing;
    EXPECT_EQ(timing.unit_limits, (TimeLimits{50ms, 100ms}));
    EXPECT_EQ(timing.integration_limits, (TimeLimits{500ms, 1s}));
    EXPECT_EQ(timing.doc_limits, (TimeLimits{500ms, 1s}));
}

}  // namespace
}  // namespace kestro::runner
