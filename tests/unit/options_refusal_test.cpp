// Every refusal of the command line with its exact message, and which check wins when a
// command line has several faults.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "runner/cli/options.hpp"
#include "tests/unit/options_testing.hpp"

namespace kestro::runner {
namespace {

using namespace options_testing;

// ---------------------------------------------------------------------------------------------
// Refusals

struct RefusalCase {
    std::string label;
    std::vector<std::string> arguments;
    Env env;
    std::string message;
};

void is_refused_with_this_message_case(const RefusalCase& c) {
    const ParsedCommandLine parsed = parse(c.arguments, c.env);
    ASSERT_TRUE(std::holds_alternative<Refused>(parsed.result));
    EXPECT_EQ(std::get<Refused>(parsed.result).message, c.message);
    EXPECT_EQ(parsed.standard_output, "");
    EXPECT_EQ(parsed.standard_error, "");
}

// Each case in turn, its label on every failure.
void is_refused_with_this_message(std::span<const RefusalCase> cases) {
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        is_refused_with_this_message_case(c);
    }
}

TEST(RefusedCommandLine, Scanning) {
    const RefusalCase cases[] = {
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
                    "Unrecognized option: 'bogus'"}};
    is_refused_with_this_message(cases);
}

TEST(RefusedCommandLine, UnstableFeatures) {
    const RefusalCase cases[] = {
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
                    "unstable-options"}};
    is_refused_with_this_message(cases);
}

TEST(RefusedCommandLine, Values) {
    const RefusalCase cases[] = {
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
                    "argument for --format must be pretty, terse, json or junit (was xml)"}};
    is_refused_with_this_message(cases);
}

// Several faults at once: the earliest step of building the settings decides.
TEST(RefusedCommandLine, CheckOrder) {
    const RefusalCase cases[] = {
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
                    "unstable-options"}};
    is_refused_with_this_message(cases);
}

TEST(RefusedCommandLine, ReadsNoVariableWhenTheScanFails) {
    std::vector<std::string> reads;
    parse({"--bogus", "-Z", "unstable-options"}, nightly, &reads);
    EXPECT_TRUE(reads.empty());
}

}  // namespace
}  // namespace kestro::runner
