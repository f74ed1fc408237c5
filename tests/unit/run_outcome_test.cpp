/*
 * Pins down how the result of a test body becomes an outcome, which outcomes count as failing, and
 * how text is quoted in failure messages. Most tests are tables: each row builds a TestCase and a
 * FunctionResult with the helpers below, passes them to decide_outcome and compares the outcome as
 * one string made by describe(). The panic rules are checked without timing, so that the time
 * limits, which have a table of their own, cannot affect them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runner/engine/outcome.hpp"
#include "runner/formats/quote.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;
using K = PanicExpectation::Kind;

// Builds a test case with a fixed position, 12:4, which the "did not panic" messages repeat after
// the source path. An empty source path makes the message leave the whole position out.
TestCase expecting(K kind, std::string message = {}, std::string source_path = "src/lib") {
    TestCase test;
    test.name.text = "m::t";
    test.panic_expectation = {kind, std::move(message)};
    test.source_path = std::move(source_path);
    test.start_line = 12;
    test.start_col = 4;
    return test;
}

// A default-constructed expected holds its success value, so this stands for a body that returned
// normally.
const FunctionResult returned{};
FunctionResult panicked(std::string text) {
    return std::unexpected(runtime::PanicPayload::from_string(std::move(text)));
}

// Failed outcomes compare by alternative and message.
std::string describe(const TestOutcome& outcome) {
    // std::visit needs an overload for each alternative, so an outcome type added to the variant
    // fails to compile here until it gets a text. Only FailedWithMessage carries its message into
    // the comparison.
    struct {
        std::string operator()(const outcome::Ok&) const { return "Ok"; }
        std::string operator()(const outcome::Failed&) const { return "Failed"; }
        std::string operator()(const outcome::FailedWithMessage& f) const {
            return "FailedWithMessage: " + f.message;
        }
        std::string operator()(const outcome::Ignored&) const { return "Ignored"; }
        std::string operator()(const outcome::Bench&) const { return "Bench"; }
        std::string operator()(const outcome::TimedFail&) const { return "TimedFail"; }
    } visitor;
    return std::visit(visitor, outcome);
}

TEST(DecideOutcome, EveryRowOfTheRules) {
    struct Case {
        const char* label;
        TestCase test;
        FunctionResult result;
        std::string outcome;
    };
    // For YesWithMessage the expected text need only occur within the panic text: "boom" is found
    // in "kaboom!" but not in "bang". The messages are compared whole, so their line breaks and
    // the alignment of the two quoted texts are part of what is checked.
    const Case cases[] = {
        {"returned as expected", expecting(K::No), returned, "Ok"},
        {"panicked unexpectedly", expecting(K::No), panicked("oops"), "Failed"},
        {"expected panic", expecting(K::Yes), panicked("anything"), "Ok"},
        {"did not panic", expecting(K::Yes), returned,
         "FailedWithMessage: test did not panic as expected at src/lib:12:4"},
        {"did not panic with message", expecting(K::YesWithMessage, "boom"), returned,
         "FailedWithMessage: test did not panic as expected at src/lib:12:4"},
        {"did not panic, no source path", expecting(K::Yes, "", ""), returned,
         "FailedWithMessage: test did not panic as expected"},
        {"message contained", expecting(K::YesWithMessage, "boom"), panicked("kaboom!"), "Ok"},
        {"empty expected text is always contained", expecting(K::YesWithMessage, ""), panicked("x"),
         "Ok"},
        {"message not contained", expecting(K::YesWithMessage, "boom"), panicked("bang"),
         "FailedWithMessage: panic did not contain expected string\n"
         "      panic message: \"bang\"\n"
         " expected substring: \"boom\""},
        {"containment is case-sensitive", expecting(K::YesWithMessage, "Boom"), panicked("boom"),
         "FailedWithMessage: panic did not contain expected string\n"
         "      panic message: \"boom\"\n"
         " expected substring: \"Boom\""},
        {"both texts quoted", expecting(K::YesWithMessage, "tab\t\"q\""),
         panicked("line1\nline2 \\ end"),
         "FailedWithMessage: panic did not contain expected string\n"
         "      panic message: \"line1\\nline2 \\\\ end\"\n"
         " expected substring: \"tab\\t\\\"q\\\"\""},
        {"static text payload counts as text", expecting(K::YesWithMessage, "boom"),
         std::unexpected(runtime::PanicPayload::from_static("boom!")), "Ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(decide_outcome(c.test, c.result, std::nullopt, std::nullopt)), c.outcome)
            << c.label;
    }
}

TEST(DecideOutcome, NonTextPayloadNamesItsTypeId) {
    // The payload is an int, so there is no text to search for "boom" in, and the outcome must
    // fail with a message about the type instead.
    const FunctionResult result = std::unexpected(runtime::PanicPayload::from_value(42));
    // The type id is computed while the test runs, because its value is no fixed text that could
    // be written into the expectation.
    EXPECT_EQ(describe(decide_outcome(expecting(K::YesWithMessage, "boom"), result, std::nullopt,
                                      std::nullopt)),
              "FailedWithMessage: expected panic with string value,\n found non-string value: `" +
                  runtime::type_id_text(runtime::type_id_of<int>()) +
                  "`\n     expected substring: \"boom\"");
    // Without an expected text any payload passes.
    EXPECT_EQ(describe(decide_outcome(expecting(K::Yes), result, std::nullopt, std::nullopt)),
              "Ok");
}

TEST(DecideOutcome, TimeLimitTurnsOnlyPassesIntoTimedFail) {
    // Apart from fail_on_excess these options keep their defaults, so the table below also pins
    // the default limits of each kind.
    TimingOptions enforced;
    enforced.fail_on_excess = true;
    TimingOptions reported = enforced;
    reported.fail_on_excess = false;
    // Builds on expecting(), so a row can combine a kind with an expected panic; without the
    // second argument a panic is a failure.
    const auto of_kind = [](TestKind kind, K panic = K::No) {
        TestCase test = expecting(panic);
        test.kind = kind;
        return test;
    };
    struct Case {
        const char* label;
        TestCase test;
        FunctionResult result;
        std::optional<TimingOptions> timing;
        std::optional<Duration> exec_time;
        std::string outcome;
    };
    // A limit is reached at equality: a unit test passes at 99ms and becomes TimedFail at 100ms,
    // and the other kinds switch likewise at 1s or 120s. The limit applies only with timing, an
    // execution time and fail_on_excess all present, and it leaves a Failed outcome as it is.
    const Case cases[] = {
        {"unit at its critical time", of_kind(TestKind::Unit), returned, enforced, 100ms,
         "TimedFail"},
        {"unit just below", of_kind(TestKind::Unit), returned, enforced, 99ms, "Ok"},
        {"only reported", of_kind(TestKind::Unit), returned, reported, 10s, "Ok"},
        {"no timing", of_kind(TestKind::Unit), returned, std::nullopt, 10s, "Ok"},
        {"no exec time", of_kind(TestKind::Unit), returned, enforced, std::nullopt, "Ok"},
        {"failed stays failed", of_kind(TestKind::Unit), panicked("x"), enforced, 10s, "Failed"},
        {"expected panic passes late", of_kind(TestKind::Unit, K::Yes), panicked("x"), enforced,
         100ms, "TimedFail"},
        {"integration below its limit", of_kind(TestKind::Integration), returned, enforced, 999ms,
         "Ok"},
        {"integration at its limit", of_kind(TestKind::Integration), returned, enforced, 1s,
         "TimedFail"},
        {"doc at its limit", of_kind(TestKind::Doc), returned, enforced, 1s, "TimedFail"},
        {"unknown below 120 s", of_kind(TestKind::Unknown), returned, enforced, 119s, "Ok"},
        {"unknown at 120 s", of_kind(TestKind::Unknown), returned, enforced, 120s, "TimedFail"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(decide_outcome(c.test, c.result, c.timing, c.exec_time)), c.outcome)
            << c.label;
    }

    TimingOptions custom = enforced;
    // 5ms is far below the default doc limit of 1s, so a TimedFail here shows that the limit is
    // read from the options passed in.
    custom.doc_limits.critical_after = 5ms;
    EXPECT_EQ(describe(decide_outcome(of_kind(TestKind::Doc), returned, custom, 5ms)), "TimedFail");
}

TEST(IsFailing, FailedFailedWithMessageAndTimedFail) {
    EXPECT_FALSE(is_failing(outcome::Ok{}));
    EXPECT_FALSE(is_failing(outcome::Ignored{}));
    EXPECT_FALSE(is_failing(outcome::Bench{}));
    EXPECT_TRUE(is_failing(outcome::Failed{}));
    EXPECT_TRUE(is_failing(outcome::FailedWithMessage{"x"}));
    EXPECT_TRUE(is_failing(outcome::TimedFail{}));
}

TEST(QuoteText, EscapesControlAndNonPrintableCharacters) {
    struct Case {
        std::string_view input;
        std::string_view quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\t\r\n", R"("\t\r\n")"},
        {std::string_view("nul\0end", 7), R"("nul\0end")"},
        {"esc\x1b bell\x07 del\x7f", R"("esc\u{1b} bell\u{7} del\u{7f}")"},
        {"c1 \xc2\x85", R"("c1 \u{85}")"},
        {"ünïcödé", "\"ünïcödé\""},
        {"snow \xe2\x98\x83 \xf0\x9f\x98\x80", "\"snow \xe2\x98\x83 \xf0\x9f\x98\x80\""},
        {"nbsp\xc2\xa0zwsp\xe2\x80\x8b", R"("nbsp\u{a0}zwsp\u{200b}")"},
        {"bom\xef\xbb\xbf line\xe2\x80\xa8", R"("bom\u{feff} line\u{2028}")"},
        {"private \xee\x80\x80", R"("private \u{e000}")"},
        {"bad \xff\xfe bytes", R"("bad \xff\xfe bytes")"},
        {"cut \xe2\x98", R"("cut \xe2\x98")"},
        {"overlong \xc0\xaf", R"("overlong \xc0\xaf")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \xed\xa0\x80")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_text(c.input), c.quoted);
    }
}

}  // namespace
}  // namespace kestro::runner
