// The pretty format, driven through the run driver's event handler into a recording channel.
#include <gtest/gtest.h>

#include "runner/formats/pretty.hpp"
#include "tests/unit/report_test_support.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

// Events are fed to a PrettyReport over a recording channel, and the text it writes is compared
// byte for byte. Some tests drive a whole run through DrivenRun, with start, one result per test
// and then finish, which gives the success flag; others call one handler directly. Every report a
// test makes writes into the fixture's single recording, so the tests that loop over cases clear
// its text first. Where colours are on, the fake terminal makes them readable as <n> and </>.
const char* const summary_ok =
    "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
    "finished in 1.23s\n\n";

struct PrettyFixture : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so the recording starts empty and outlives
    // the reports that write to it.
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    // The defaults give the plainest report: one thread, no times, no colours, no padding and a
    // channel without a terminal description. A test names only what it needs beyond that.
    std::unique_ptr<PrettyReport> make(
        bool multithreaded = false, std::optional<TimingOptions> timing = std::nullopt,
        bool color = false, std::size_t width = 0,
        std::optional<runtime::TerminalDescription> terminal = std::nullopt) {
        return std::make_unique<PrettyReport>(recording_output(recording, std::move(terminal)),
                                              color, width, multithreaded, timing);
    }
};

TEST_F(PrettyFixture, PassingRunIsTheSameWithOneOrSeveralThreads) {
    for (const bool multithreaded : {false, true}) {
        recording->text.clear();
        auto report = make(multithreaded);
        DrivenRun run{*report, {}};
        run.start(1);
        run.result(test_named("tests::patch_grid"), outcome::Ok{});
        EXPECT_EQ(run.finish(), true);
        EXPECT_EQ(recording->text, std::string("\nrunning 1 test\n"
                                               "test tests::patch_grid ... ok\n") +
                                       summary_ok)
            << "multithreaded " << multithreaded;
    }
}

TEST_F(PrettyFixture, OneThreadWritesTheNameBeforeTheTestRuns) {
    auto report = make(false);
    // With one thread no other result can come between, so the name goes out at once and a test
    // that hangs can be identified.
    ASSERT_TRUE(report->on_test_start(test_named("a")));
    EXPECT_EQ(recording->text, "test a ... ");
    recording->text.clear();
    // With several threads nothing is written at the start, because names of tests running side by
    // side would mix on one line. The name comes with the result instead.
    auto several = make(true);
    ASSERT_TRUE(several->on_test_start(test_named("a")));
    EXPECT_EQ(recording->text, "");
}

TEST_F(PrettyFixture, FailingRunListsTheCapturedOutput) {
    auto report = make(true);
    DrivenRun run{*report, {}};
    run.start(1);
    run.result(test_named("tests::x"), outcome::Failed{},
               "\nthread 'tests::x' (7) panicked at a.cpp:1:2:\nboom\n");
    EXPECT_EQ(run.finish(), false);
    // The failures heading appears twice: first above the captured output, then above the list of
    // names. The captured text brings its own first and last newline, and the report adds one more
    // after it.
    EXPECT_EQ(recording->text,
              "\nrunning 1 test\n"
              "test tests::x ... FAILED\n"
              "\nfailures:\n"
              "\n---- tests::x stdout ----\n"
              "\nthread 'tests::x' (7) panicked at a.cpp:1:2:\nboom\n"
              "\n"
              "\nfailures:\n"
              "    tests::x\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 1.23s\n\n");
}

TEST_F(PrettyFixture, RunStartLine) {
    // Only a count of exactly 1 takes the singular, so 0 reads "0 tests". The seed is the largest
    // 64-bit value, which a signed conversion would show as -1.
    const struct {
        std::size_t count;
        std::optional<std::uint64_t> seed;
        const char* line;
    } cases[] = {
        {0, std::nullopt, "\nrunning 0 tests\n"},
        {1, std::nullopt, "\nrunning 1 test\n"},
        {2, std::nullopt, "\nrunning 2 tests\n"},
        {3, 18446744073709551615u, "\nrunning 3 tests (shuffle seed: 18446744073709551615)\n"},
    };
    for (const auto& c : cases) {
        recording->text.clear();
        ASSERT_TRUE(make()->on_run_start(c.count, c.seed));
        EXPECT_EQ(recording->text, c.line);
    }
}

TEST_F(PrettyFixture, EmptyRunCountsOnlyTheFilteredOut) {
    auto report = make();
    DrivenRun run{*report, {}};
    // The third argument is the number filtered out. It shows up in the summary but not in the
    // first line, and a run of 0 tests still succeeds.
    run.start(0, std::nullopt, 5);
    EXPECT_EQ(run.finish(), true);
    EXPECT_EQ(recording->text,
              "\nrunning 0 tests\n"
              "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out; "
              "finished in 1.23s\n\n");
}

TEST_F(PrettyFixture, StatusWordsAndTheirColours) {
    // The expectation is written after the name and outside the colour sequences, so only the
    // status word is coloured.
    TestCase should_panic = test_named("p");
    should_panic.panic_expectation.kind = PanicExpectation::Kind::Yes;
    // The message "m" does not appear on the result line. In the benchmark row the spread is the
    // difference of the last two arguments, 22 - 10 = 12.00, and only the word bench is coloured,
    // not the figures.
    const struct {
        TestCase test_case;
        TestOutcome outcome;
        const char* line;
    } cases[] = {
        {test_named("a"), outcome::Ok{}, "test a ... <2>ok</>\n"},
        {test_named("a"), outcome::Failed{}, "test a ... <1>FAILED</>\n"},
        {test_named("a"), outcome::FailedWithMessage{"m"}, "test a ... <1>FAILED</>\n"},
        {test_named("a"), outcome::TimedFail{}, "test a ... <1>FAILED (time limit exceeded)</>\n"},
        {ignored_named("a", std::nullopt), outcome::Ignored{}, "test a ... <3>ignored</>\n"},
        {ignored_named("a", "needs a GPU"), outcome::Ignored{},
         "test a ... <3>ignored, needs a GPU</>\n"},
        {test_named("a"), outcome::Bench{measurement(1234.5, 10, 22)},
         "test a ... <6>bench</>:       1,234.50 ns/iter (+/- 12.00)\n"},
        {should_panic, outcome::Ok{}, "test p - should panic ... <2>ok</>\n"},
    };
    for (const auto& c : cases) {
        recording->text.clear();
        // The report is multithreaded so that on_test_finished writes the complete line, name
        // included. With one thread the name would belong to on_test_start.
        auto report = make(true, std::nullopt, true, 0, fake_terminal());
        // A time of 5 ms is passed, but no timing options are set, so no suffix may appear.
        ASSERT_TRUE(report->on_test_finished(c.test_case, c.outcome, 5ms, "", RunTally{}));
        EXPECT_EQ(recording->text, c.line);
    }
}

TEST_F(PrettyFixture, ColourFlagOffOrPlainChannelWritesNoSequences) {
    for (const bool styled : {false, true}) {
        recording->text.clear();
        // The two conditions are switched against each other: once colours are asked for on a
        // plain channel, once the terminal could show them but the flag is off. Either one alone
        // must suppress the sequences.
        auto report = make(true, std::nullopt, /*color=*/!styled, 0,
                           styled ? std::optional(fake_terminal()) : std::nullopt);
        ASSERT_TRUE(report->on_test_finished(test_named("a"), outcome::Ok{}, 5ms, "", RunTally{}));
        EXPECT_EQ(recording->text, "test a ... ok\n");
    }
}

TEST_F(PrettyFixture, BenchmarkNamesArePaddedToTheWidth) {
    // With a width of 12, "b::short" has 8 characters and gets 4 spaces. "b::much_longer" has 14
    // and is written in full, so its line simply runs longer.
    auto report = make(true, std::nullopt, false, 12);
    ASSERT_TRUE(report->on_test_finished(benchmark_named("b::short"),
                                         outcome::Bench{measurement(5, 1, 2)}, std::nullopt, "",
                                         RunTally{}));
    // The fourth argument is the throughput, written as "= 40 MB/s"; the benchmark above leaves it
    // out and gets no such part.
    ASSERT_TRUE(report->on_test_finished(benchmark_named("b::much_longer"),
                                         outcome::Bench{measurement(5, 1, 2, 40)}, std::nullopt, "",
                                         RunTally{}));
    // This name is also shorter than 12, but it belongs to an ordinary test and is not padded.
    TestCase unpadded = test_named("b::t");
    ASSERT_TRUE(report->on_test_finished(unpadded, outcome::Ok{}, std::nullopt, "", RunTally{}));
    EXPECT_EQ(recording->text,
              "test b::short     ... bench:           5.00 ns/iter (+/- 1.00)\n"
              "test b::much_longer ... bench:           5.00 ns/iter (+/- 1.00) = 40 MB/s\n"
              "test b::t ... ok\n");
}

TEST_F(PrettyFixture, TimeSuffixColouredByTheKindsLimits) {
    TimingOptions timing;  // unit 50/100 ms, integration and doc 500/1000 ms
    // The timing options hold no limits for this kind: 59 s stays uncoloured and 120 s turns red.
    TestCase unknown = test_named("a");
    unknown.kind = TestKind::Unknown;
    TestCase doc = test_named("a");
    doc.kind = TestKind::Doc;
    // The limits are inclusive: exactly 50 ms is yellow and exactly 100 ms is red. The first row
    // is one nanosecond short and also prints as 0.050s, yet it has no colour, so the duration
    // itself is compared and not the rounded text. For a doc test 100 ms is still below its first
    // limit of 500 ms. When the suffix is coloured, the space before it lies inside the sequences.
    const struct {
        TestCase test_case;
        Duration time;
        const char* line;
    } cases[] = {
        {test_named("a"), 49'999'999ns, "test a ... <2>ok</> <0.050s>\n"},
        {test_named("a"), 50ms, "test a ... <2>ok</><3> <0.050s></>\n"},
        {test_named("a"), 99ms, "test a ... <2>ok</><3> <0.099s></>\n"},
        {test_named("a"), 100ms, "test a ... <2>ok</><1> <0.100s></>\n"},
        {doc, 100ms, "test a ... <2>ok</> <0.100s>\n"},
        {doc, 500ms, "test a ... <2>ok</><3> <0.500s></>\n"},
        {unknown, 59s, "test a ... <2>ok</> <59.000s>\n"},
        {unknown, 120s, "test a ... <2>ok</><1> <120.000s></>\n"},
    };
    for (const auto& c : cases) {
        recording->text.clear();
        auto report = make(true, timing, true, 0, fake_terminal());
        ASSERT_TRUE(report->on_test_finished(c.test_case, outcome::Ok{}, c.time, "", RunTally{}));
        EXPECT_EQ(recording->text, c.line);
    }
}

TEST_F(PrettyFixture, TimeSuffixNeedsTimingAndATime) {
    // Three results go into one recording and are compared together. Only the first has both
    // timing options and a time; the second lacks the time and the third the options, and either
    // gap drops the suffix.
    auto timed = make(true, TimingOptions{}, false);
    ASSERT_TRUE(timed->on_test_finished(test_named("a"), outcome::Ok{}, 12ms, "", RunTally{}));
    ASSERT_TRUE(
        timed->on_test_finished(test_named("b"), outcome::Ok{}, std::nullopt, "", RunTally{}));
    auto untimed = make(true, std::nullopt, false);
    ASSERT_TRUE(untimed->on_test_finished(test_named("c"), outcome::Ok{}, 12ms, "", RunTally{}));
    EXPECT_EQ(recording->text, "test a ... ok <0.012s>\ntest b ... ok\ntest c ... ok\n");
}

TEST_F(PrettyFixture, OnlyTimeLimitFailuresGetTheirOwnSection) {
    auto report = make(true);
    DrivenRun run{*report, {}};
    run.start(1);
    // A time limit failure counts as failed in the summary but is kept out of the ordinary
    // failures section, which is absent here. With no captured output, the first heading has
    // nothing below it.
    run.result(test_named("slow"), outcome::TimedFail{});
    EXPECT_EQ(run.finish(), false);
    EXPECT_EQ(recording->text,
              "\nrunning 1 test\n"
              "test slow ... FAILED (time limit exceeded)\n"
              "\nfailures (time limit exceeded):\n"
              "\nfailures (time limit exceeded):\n"
              "    slow\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 1.23s\n\n");
}

TEST_F(PrettyFixture, SectionsSortNamesByBytesAndKeepBlocksInCompletionOrder) {
    auto report = make(true);
    DrivenRun run{*report, {}};
    // Without this flag passing tests are not listed, as the passing run above shows.
    run.tally.show_passing_output = true;
    run.start(5);
    // The output ends in a newline and the report adds another, which leaves an empty line after
    // the block. The next output has no newline of its own, so there the added one merely ends the
    // line.
    run.result(test_named("b"), outcome::Failed{}, "first\n");
    // The two bytes are not valid UTF-8, and each is replaced by U+FFFD, written as ef bf bd.
    run.result(test_named("ab"), outcome::Failed{}, "bad \xff\xfe bytes");
    // A failure without output or message gets no block but is still listed by name. The same name
    // passes further down and then appears among the successes as well.
    run.result(test_named("a"), outcome::Failed{});
    // The message alone is enough for a block, where it follows "note: ".
    run.result(test_named("B"), outcome::FailedWithMessage{"why"});
    run.result(test_named("a"), outcome::Ok{});
    EXPECT_EQ(run.finish(), false);
    const std::string text = recording->text;
    // Cutting at the first successes heading leaves out the result lines. If the heading were
    // absent, substr would throw and the test would fail there.
    const std::string tail = text.substr(text.find("\nsuccesses:"));
    // Blocks come in the order b, ab, B in which the tests finished, while the names are sorted by
    // bytes: B (0x42) before a (0x61), and a before the longer ab.
    EXPECT_EQ(tail,
              "\nsuccesses:\n"
              "\nsuccesses:\n"
              "    a\n"
              "\nfailures:\n"
              "\n---- b stdout ----\nfirst\n\n"
              "---- ab stdout ----\nbad \xef\xbf\xbd\xef\xbf\xbd bytes\n"
              "---- B stdout ----\nnote: why\n"
              "\nfailures:\n"
              "    B\n"
              "    a\n"
              "    ab\n"
              "    b\n"
              "\ntest result: FAILED. 1 passed; 4 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 1.23s\n\n");
}

TEST_F(PrettyFixture, SuccessesWithOutputAndWithout) {
    auto report = make(true);
    DrivenRun run{*report, {}};
    run.tally.show_passing_output = true;
    run.start(2);
    // This test finishes first but is listed last, because the names are sorted. It has no output,
    // so only "loud" gets a block.
    run.result(test_named("quiet"), outcome::Ok{});
    run.result(test_named("loud"), outcome::Ok{}, "hello\n");
    EXPECT_EQ(run.finish(), true);
    // Searching for the section leaves out the start of the run and the finishing time; the
    // complete text is printed if the search fails.
    EXPECT_NE(recording->text.find("\nsuccesses:\n"
                                   "\n---- loud stdout ----\nhello\n\n"
                                   "\nsuccesses:\n"
                                   "    loud\n"
                                   "    quiet\n"
                                   "\ntest result: ok. 2 passed;"),
              std::string::npos)
        << recording->text;
}

TEST_F(PrettyFixture, ListMode) {
    // Entries keep the order in which they were discovered, so c stands before b in the third
    // case. The empty line before the totals is written only when something was listed, and each
    // total picks its own singular or plural.
    const struct {
        std::vector<TestCase> tests;
        const char* text;
    } cases[] = {
        {{test_named("tests::x")}, "tests::x: test\n\n1 test, 0 benchmarks\n"},
        {{test_named("a"), benchmark_named("b")}, "a: test\nb: benchmark\n\n1 test, 1 benchmark\n"},
        {{test_named("a"), test_named("c"), benchmark_named("b"), benchmark_named("d")},
         "a: test\nc: test\nb: benchmark\nd: benchmark\n\n2 tests, 2 benchmarks\n"},
        {{}, "0 tests, 0 benchmarks\n"},
    };
    for (const auto& c : cases) {
        recording->text.clear();
        auto report = make();
        DiscoveryTally tally;
        ASSERT_TRUE(report->on_discovery_start());
        for (const TestCase& t : c.tests) {
            const bool bench = t.function.kind == TestFunction::Kind::Benchmark;
            // Both counters are lvalues of one type, so the conditional yields the counter itself
            // and the increment reaches the tally.
            ++(bench ? tally.benchmarks : tally.tests);
            ASSERT_TRUE(report->on_test_discovered(t, bench ? "benchmark" : "test"));
        }
        // The report gets the totals only here, so the caller has to have counted every test by
        // this point.
        ASSERT_TRUE(report->on_discovery_finish(tally));
        EXPECT_EQ(recording->text, c.text);
    }
}

TEST_F(PrettyFixture, TimeoutLine) {
    // No duration is passed in, so the 60 seconds are fixed wording and not a measured time.
    ASSERT_TRUE(make()->on_running_long(test_named("slow::x")));
    EXPECT_EQ(recording->text, "test slow::x has been running for over 60 seconds\n");
}

TEST_F(PrettyFixture, AWriteErrorStopsTheOperation) {
    // The name is the first piece of a multithreaded result; the status word never follows.
    recording->fail_after = 0;
    auto report = make(true);
    const auto status =
        report->on_test_finished(test_named("a"), outcome::Ok{}, 1ms, "", RunTally{});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, runtime::IoErrorKind::BrokenPipe);
    EXPECT_EQ(recording->text, "");

    // A failure in the middle of the summary returns the error instead of the success flag.
    recording->fail_after = 1;
    RunTally tally;
    tally.elapsed = 1s;
    const auto finished = make()->on_run_finish(tally);
    ASSERT_FALSE(finished);
    // Only the first piece of the summary arrived; neither the status word nor the counts were
    // written after the error.
    EXPECT_EQ(recording->text, "\ntest result: ");
}

}  // namespace
}  // namespace kestro::runner
