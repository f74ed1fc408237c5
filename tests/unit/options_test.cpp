// Accepted command lines against the whole RunOptions they give (scanning, numbers, the
// unstable-features switch, the environment settings), and the --logfile warning.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "runner/cli/options.hpp"
#include "tests/unit/options_testing.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;
using namespace options_testing;

// ---------------------------------------------------------------------------------------------
// Accepted command lines

struct SettingsCase {
    std::string label;
    std::vector<std::string> arguments;
    Env env;
    std::function<void(RunOptions&)> expect;  // applied to the defaults
};

void gives_these_settings_case(const SettingsCase& c) {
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

// Each case in turn, its label on every failure.
void gives_these_settings(std::span<const SettingsCase> cases) {
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.label);
        gives_these_settings_case(c);
    }
}

const auto unchanged = [](RunOptions&) {};

TEST(AcceptedCommandLine, Scanning) {
    const SettingsCase cases[] = {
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
        SettingsCase{"color_auto", {"--color=auto"}, {}, unchanged}};
    gives_these_settings(cases);
}

TEST(AcceptedCommandLine, Numbers) {
    const SettingsCase cases[] = {
        SettingsCase{"threads_with_plus",
                     {"--test-threads=+4"},
                     {},
                     [](RunOptions& o) { o.thread_count = 4; }},
        SettingsCase{"threads_leading_zeros",
                     {"--test-threads", "007"},
                     {},
                     [](RunOptions& o) { o.thread_count = 7; }},
        SettingsCase{
            "threads_largest",
            {"--test-threads", "18446744073709551615"},
            {},
            [](RunOptions& o) { o.thread_count = std::numeric_limits<std::size_t>::max(); }},
        SettingsCase{
            "seed_largest",
            {"-Z", "unstable-options", "--shuffle-seed", "+0018446744073709551615"},
            nightly,
            [](RunOptions& o) { o.order_seed = std::numeric_limits<std::uint64_t>::max(); }},
        SettingsCase{"seed_zero",
                     {"-Z", "unstable-options", "--shuffle-seed=0"},
                     nightly,
                     [](RunOptions& o) { o.order_seed = 0; }}};
    gives_these_settings(cases);
}

TEST(AcceptedCommandLine, UnstableFeatures) {
    const SettingsCase cases[] = {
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
                     }}};
    gives_these_settings(cases);
}

TEST(AcceptedCommandLine, Environment) {
    const SettingsCase cases[] = {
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
                     unchanged}};
    gives_these_settings(cases);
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

}  // namespace
}  // namespace kestro::runner
