// Which environment variables are read and when, the fatal errors of malformed values, the
// number syntax, and the derived values.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runner/cli/option_numbers.hpp"
#include "runner/cli/options.hpp"
#include "tests/unit/options_testing.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;
using namespace options_testing;

// ---------------------------------------------------------------------------------------------
// Which variables are read, and when

struct ReadCase {
    std::string label;
    std::vector<std::string> arguments;
    // The lookups in the order they must happen: the comparison is between vectors, so a
    // reordered, repeated or additional read fails as much as a lacking one.
    std::vector<std::string> reads;
};

TEST(EnvironmentReads, AreExactlyThese) {
    // Compare the rows pairwise: --no-capture takes KESTRO_TEST_NOCAPTURE off the default list,
    // and -Z unstable-options puts KESTRO_UNSTABLE_OPTIONS first with the two shuffle variables
    // after it. Giving --shuffle and --shuffle-seed drops those two again. --ensure-time brings in
    // the three time variables, which come before isolation, timeout and capture limit.
    const ReadCase cases[] = {
        ReadCase{"default_reads_capture_and_timeout",
                 {},
                 {"KESTRO_TEST_NOCAPTURE", "KESTRO_TEST_ISOLATION", "KESTRO_TEST_TIMEOUT",
                  "KESTRO_TEST_CAPTURE_LIMIT"}},
        ReadCase{"capture_flag_reads_timeout",
                 {"--no-capture"},
                 {"KESTRO_TEST_ISOLATION", "KESTRO_TEST_TIMEOUT", "KESTRO_TEST_CAPTURE_LIMIT"}},
        ReadCase{"old_capture_flag_reads_timeout",
                 {"--nocapture"},
                 {"KESTRO_TEST_ISOLATION", "KESTRO_TEST_TIMEOUT", "KESTRO_TEST_CAPTURE_LIMIT"}},
        ReadCase{"switch_reads_shuffle_and_seed",
                 {"-Z", "unstable-options"},
                 {"KESTRO_UNSTABLE_OPTIONS", "KESTRO_TEST_SHUFFLE", "KESTRO_TEST_SHUFFLE_SEED",
                  "KESTRO_TEST_NOCAPTURE", "KESTRO_TEST_ISOLATION", "KESTRO_TEST_TIMEOUT",
                  "KESTRO_TEST_CAPTURE_LIMIT"}},
        ReadCase{"options_replace_their_variables",
                 {"-Z", "unstable-options", "--shuffle", "--shuffle-seed", "1", "--no-capture"},
                 {"KESTRO_UNSTABLE_OPTIONS", "KESTRO_TEST_ISOLATION", "KESTRO_TEST_TIMEOUT",
                  "KESTRO_TEST_CAPTURE_LIMIT"}},
        ReadCase{"time_limits_unit_integration_doc",
                 {"-Z", "unstable-options", "--ensure-time", "--shuffle", "--shuffle-seed=1",
                  "--nocapture"},
                 {"KESTRO_UNSTABLE_OPTIONS", "KESTRO_TEST_TIME_UNIT",
                  "KESTRO_TEST_TIME_INTEGRATION", "KESTRO_TEST_TIME_DOCTEST",
                  "KESTRO_TEST_ISOLATION", "KESTRO_TEST_TIMEOUT", "KESTRO_TEST_CAPTURE_LIMIT"}}};
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> reads;
        const ParsedCommandLine parsed = parse(c.arguments, nightly, &reads);
        // A refused command line could end with a shorter list of reads, so the row must first be
        // shown to parse.
        EXPECT_TRUE(std::holds_alternative<Settings>(parsed.result));
        EXPECT_EQ(reads, c.reads);
    }
}

// ---------------------------------------------------------------------------------------------
// Fatal environment errors

struct FatalCase {
    std::string label;
    std::vector<std::string> arguments;
    Env env;
    std::string message;
};

const std::vector<std::string> report_time{"-Z", "unstable-options", "--report-time"};

// A malformed variable ends the parse with a panic, not with a Refused result, so the message is
// caught by panic_message instead of being taken from parsed.result.
TEST(FatalEnvironment, PanicsWithThisMessage) {
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold. A time value
    // is cut at its first comma: 1,2,3 gives 1 and 2,3, and the second part is then no number.
    // With x,y the complaint is about x, so the warn part is converted first. Both parts of
    // 500,200 are numbers, but 500 is above 200, which is a separate error that names no variable.
    // The integration row needs a good unit value, 1,2, to get as far as 3,-4.
    const FatalCase cases[] = {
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
                  "separated by comma, but got bad"}};
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The whole parse runs inside the lambda, because the panic comes out of parse itself and
        // there is no result to look at.
        EXPECT_EQ(panic_message([&] { parse(c.arguments, nightly_with(c.env)); }), c.message);
    }
}

// The unknown option stands before the bad argument, so a scan that ran first would stop at
// --bogus; the panic about argument 2 shows that the encoding is checked earlier.
TEST(FatalEnvironment, NonUtf8ArgumentPanicsBeforeScanning) {
    // The byte 0xff occurs in no valid UTF-8 text. Counting starts with the program name at 0,
    // which makes this one argument 2.
    const std::vector<std::string> arguments{"prog", "--bogus", "a\xff"};
    const auto message = panic_message(
        [&] { parse_command_line_with(arguments, [](std::string_view) { return std::nullopt; }); });
    EXPECT_EQ(message, "argument 2 is not valid UTF-8: a\\xff");
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(NumberSyntax, BoundIsTheFieldsRange) {
    // The second argument is the largest value allowed and is itself allowed: 255 passes and 256
    // is TooLarge.
    EXPECT_EQ(parse_number("255", 255), 255u);
    EXPECT_EQ(parse_number("256", 255), std::unexpected(NumberError::TooLarge));
    EXPECT_EQ(parse_number("0000000000000000000000000001", 1), 1u);
    // A minus sign is a bad digit even before zero, where the value would be in range.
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

// Always and Never settle the answer alone. Auto needs a terminal and captured output: of its four
// rows only terminal=true with no_capture=false gives colour.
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
    // No value means the variable is not set, and the loop then leaves it out of the fake
    // environment.
    std::optional<std::string> variable;
    std::optional<std::size_t> processors;
    std::size_t expected;
    // Whether the lookup is called at all: an option on the command line must decide without it.
    bool variable_read;
};

TEST(EffectiveThreadCount, TakesOptionThenVariableThenProcessorsThenOne) {
    // The first row sets all three sources to different numbers, 3, 9 and 5, so the result shows
    // which one won. The rows after it take the sources away one at a time, down to the fixed 1;
    // +002 is read as 2.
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
    // 0 and 00 are well formed but not positive, and the space in front of 2 is not skipped. The
    // last value is too large for 64 bits.
    for (const std::string value : {"0", "00", "", "x", "-3", " 2", "99999999999999999999"}) {
        FakeEnvironment environment;
        environment.values.emplace(env_thread_count, value);
        // Four processors are on offer, yet the bad variable panics: falling back to the processor
        // count is reserved for a variable that is not set.
        EXPECT_EQ(
            panic_message([&] { effective_thread_count(RunOptions{}, environment.lookup(), 4); }),
            "KESTRO_TEST_THREADS is `" + value + "`, should be a positive integer.")
            << value;
    }
}

TEST(TestTimeoutVariable, PositiveDecimalSecondsKeepTheirWrittenText) {
    struct Case {
        std::string value;
        std::chrono::nanoseconds limit;
    };
    // Digits past the ninth decimal are cut off, so 1.0000000019 is one second and 1 ns, not 2.
    // Cutting 0.0000000001 that way would leave 0, so the result is raised to 1 ns and a positive
    // text keeps a positive limit. Seconds beyond the range of nanoseconds end at its maximum
    // instead of failing.
    const Case cases[] = {
        {"2", 2s},
        {"0.2", 200ms},
        {"0.25", 250ms},
        {"007.5", 7500ms},
        {"1.0000000019", 1s + 1ns},
        {"0.0000000001", 1ns},
        {"99999999999999999999999", std::chrono::nanoseconds::max()},
    };
    for (const Case& c : cases) {
        const auto parsed = parse({}, {{"KESTRO_TEST_TIMEOUT", c.value}});
        const auto* settings = std::get_if<Settings>(&parsed.result);
        ASSERT_NE(settings, nullptr) << c.value;
        // Both halves count: 007.5 must give 7500 ms and still be kept as 007.5, zeros included.
        EXPECT_EQ(settings->options.test_timeout, (TestTimeout{c.limit, c.value})) << c.value;
    }
    const auto unset = parse({}, {});
    EXPECT_EQ(std::get<Settings>(unset.result).options.test_timeout, std::nullopt);
}

TEST(TestTimeoutVariable, AnythingButAPositiveDecimalIsFatal) {
    // Digits are needed on both sides of a point, so 1. and .5 fail, and signs, units, spaces,
    // exponents and inf are refused too. Zero is well formed but not positive.
    for (const std::string value :
         {"", "0", "0.0", "-1", "+1", "1.", ".5", "1s", " 1", "1,5", "1e3", "0x10", "inf"}) {
        EXPECT_EQ(panic_message([&] {
                      parse({}, {{"KESTRO_TEST_TIMEOUT", value}});
                  }),
                  "KESTRO_TEST_TIMEOUT is `" + value + "`, should be a positive number of seconds.")
            << value;
    }
}

TEST(CaptureLimitVariable, BytesOrAFatalError) {
    EXPECT_EQ(std::get<Settings>(parse({}, {}).result).options.capture_limit, std::nullopt);
    const auto parsed = parse({}, {{"KESTRO_TEST_CAPTURE_LIMIT", "4096"}});
    EXPECT_EQ(std::get<Settings>(parsed.result).options.capture_limit, 4096u);
    // Too many digits are fatal here, while KESTRO_TEST_TIMEOUT takes such a number and ends at
    // the maximum.
    for (const std::string value : {"", "0", "-1", "1k", "0x10", "99999999999999999999999"}) {
        EXPECT_EQ(panic_message([&] {
                      parse({}, {{"KESTRO_TEST_CAPTURE_LIMIT", value}});
                  }),
                  "KESTRO_TEST_CAPTURE_LIMIT is `" + value + "`, should be a positive integer.")
            << value;
    }
}

TEST(LimitsFor, PicksTheKindsLimitsAndFixedOnesForUnknown) {
    const TimingOptions timing{true, {1ms, 2ms}, {3ms, 4ms}, {5ms, 6ms}};
    EXPECT_EQ(limits_for(timing, TestKind::Unit), (TimeLimits{1ms, 2ms}));
    EXPECT_EQ(limits_for(timing, TestKind::Integration), (TimeLimits{3ms, 4ms}));
    EXPECT_EQ(limits_for(timing, TestKind::Doc), (TimeLimits{5ms, 6ms}));
    // An unknown kind takes nothing from the timing argument; its 60 s and 120 s are fixed.
    EXPECT_EQ(limits_for(timing, TestKind::Unknown), (TimeLimits{60s, 120s}));
}

TEST(TimingOptions, DefaultLimits) {
    // Warn comes first and critical second in each pair; the defaults keep warn at or below
    // critical, the same order that is demanded of the variables.
    const TimingOptions timing;
    EXPECT_EQ(timing.unit_limits, (TimeLimits{50ms, 100ms}));
    EXPECT_EQ(timing.integration_limits, (TimeLimits{500ms, 1s}));
    EXPECT_EQ(timing.doc_limits, (TimeLimits{500ms, 1s}));
}

}  // namespace
}  // namespace kestro::runner
