// The terse format: marks, progress texts, failure lines, and its own end of run.
#include <gtest/gtest.h>

#include "runner/formats/terse.hpp"
#include "tests/support/run_output.hpp"
#include "tests/unit/report_test_support.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

using kestro::testing::summary;

// Gives each test a recording that outlives the reports writing to it, so the whole output can be
// compared as one string. Tests that build several reports in a loop must clear the text between
// rounds.
struct TerseFixture : ::testing::Test {
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    // The threading flag comes first here but last in TerseReport's constructor. Take care when
    // adding arguments, since two of them are bools and a swap would still compile.
    std::unique_ptr<TerseReport> make(
        bool multithreaded = false, bool color = false, std::size_t width = 0,
        std::optional<runtime::TerminalDescription> terminal = std::nullopt) {
        return std::make_unique<TerseReport>(recording_output(recording, std::move(terminal)),
                                             color, width, multithreaded);
    }
};

// The thread setting must not change the text of a plain pass, so both rounds expect the same
// string.
TEST_F(TerseFixture, PassingRun) {
    for (const bool multithreaded : {false, true}) {
        recording->text.clear();
        auto report = make(multithreaded);
        // DrivenRun holds the formatter by reference, so the report has to stay alive until finish
        // has returned.
        DrivenRun run{*report, {}};
        run.start(1);
        run.result(test_named("tests::x"), outcome::Ok{});
        EXPECT_EQ(run.finish(), true);
        // The time is fixed: finish sets 1234ms, which prints as 1.23 at two decimals.
        EXPECT_EQ(recording->text, "\nrunning 1 test\n." + summary(1, 0, 0, 0, 0, "1.23"));
    }
}

// A full row of 87 marks is closed with the results so far and the planned total. 200 passes make
// two full rows and a rest of 200 - 174 = 26 marks, which gets no progress text because the
// summary follows it.
TEST_F(TerseFixture, TwoHundredPassesBreakAfterEvery87Marks) {
    auto report = make();
    DrivenRun run{*report, {}};
    run.start(200);
    for (int i = 0; i < 200; ++i) {
        run.result(test_named("pass::" + std::to_string(i)), outcome::Ok{});
    }
    EXPECT_EQ(run.finish(), true);
    EXPECT_EQ(recording->text, "\nrunning 200 tests\n" + std::string(87, '.') + " 87/200\n" +
                                   std::string(87, '.') + " 174/200\n" + std::string(26, '.') +
                                   summary(200, 0, 0, 0, 0, "1.23"));
}

// A failure needs a line of its own, so the open row of marks is closed first with the count of
// results before it, here 1/3. Marks then start again on a new line. The captured "boom\n" keeps
// its own newline and gets one more after it.
TEST_F(TerseFixture, PassFailPass) {
    auto report = make();
    DrivenRun run{*report, {}};
    run.start(3);
    run.result(test_named("a"), outcome::Ok{});
    run.result(test_named("b"), outcome::Failed{}, "boom\n");
    run.result(test_named("c"), outcome::Ok{});
    EXPECT_EQ(run.finish(), false);
    EXPECT_EQ(recording->text,
              "\nrunning 3 tests\n"
              ". 1/3\n"  // the mark, then the progress text
              "b --- FAILED\n"
              ".\n"
              "failures:\n"
              "\n---- b stdout ----\nboom\n\n"
              "\nfailures:\n"
              "    b\n" +
                  summary(2, 1, 0, 0, 0, "1.23"));
}

// Straight after the header no row is open, so there is nothing to close and the failure line
// comes first. The stored output "note: expected" has no newline at its end, and the report adds
// one.
TEST_F(TerseFixture, FirstResultAFailureWritesNoProgress) {
    auto report = make();
    DrivenRun run{*report, {}};
    run.start(2);
    run.result(test_named("b"), outcome::FailedWithMessage{"expected"});
    run.result(test_named("c"), outcome::Ok{});
    EXPECT_EQ(run.finish(), false);
    EXPECT_EQ(recording->text,
              "\nrunning 2 tests\n"
              "b --- FAILED\n"
              ".\n"
              "failures:\n"
              "\n---- b stdout ----\nnote: expected\n"
              "\nfailures:\n"
              "    b\n" +
                  summary(1, 1, 0, 0, 0, "1.23"));
}

// The failure sections are filled from tally.failures, which a time limit failure doesn't enter.
// Both headings are still written, with nothing under them, while the summary counts 1 failed and
// finish returns false.
TEST_F(TerseFixture, OnlyTimeLimitFailuresAreCountedButNotListed) {
    auto report = make();
    DrivenRun run{*report, {}};
    run.start(1);
    run.result(test_named("slow"), outcome::TimedFail{});
    EXPECT_EQ(run.finish(), false);
    EXPECT_EQ(recording->text,
              "\nrunning 1 test\n"
              "slow --- FAILED\n"
              "\nfailures:\n"
              "\nfailures:\n" +
                  summary(0, 1, 0, 0, 0, "1.23"));
}

// The fake terminal turns colour n into <n> and the reset into </>, so the expected text shows 2
// for a pass, 3 for an ignored test and 1 for a failure. The progress text 2/3 counts the ignored
// test as well as the pass.
TEST_F(TerseFixture, MarksAndColours) {
    auto report = make(false, true, 0, fake_terminal());
    DrivenRun run{*report, {}};
    run.start(3);
    run.result(test_named("a"), outcome::Ok{});
    run.result(ignored_named("b", std::nullopt), outcome::Ignored{});
    run.result(test_named("c"), outcome::Failed{});
    EXPECT_EQ(run.finish(), false);
    EXPECT_EQ(recording->text,
              "\nrunning 3 tests\n"
              "<2>.</><3>i</> 2/3\n"
              "c --- <1>FAILED</>\n"
              "\nfailures:\n\nfailures:\n    c\n"
              "\ntest result: <1>FAILED</>. 1 passed; 1 failed; 1 ignored; 0 measured; "
              "0 filtered out; finished in 1.23s\n\n");
}

// The extra line after the summary needs both a run planned with exactly one test and an ignore
// message. The other two cases each take away one of these conditions.
TEST_F(TerseFixture, SingleIgnoredTestWithMessageAddsTheIgnoreLine) {
    const struct {
        std::size_t planned;
        std::optional<std::string> message;
        bool line;
    } cases[] = {{1, "needs a GPU", true}, {1, std::nullopt, false}, {2, "needs a GPU", false}};
    for (const auto& c : cases) {
        recording->text.clear();
        auto report = make();
        DrivenRun run{*report, {}};
        run.start(c.planned);
        run.result(ignored_named("ignored::x", c.message), outcome::Ignored{});
        // Delivers the second planned result, so the run is complete and only the planned count
        // keeps the line away.
        if (c.planned == 2) {
            run.result(test_named("y"), outcome::Ok{});
        }
        EXPECT_EQ(run.finish(), true);
        const std::string ending =
            "finished in 1.23s\n\ntest: ignored::x, ignore_message: "
            "needs a GPU\n\n";
        // Compares just the end of the text, so one expected string serves all three cases,
        // whether the line must be there or not.
        EXPECT_EQ(recording->text.ends_with(ending), c.line) << recording->text;
    }
}

// A benchmark gets a full line in place of a mark, the same for both thread settings. The width of
// 10 pads "b::x" with six spaces before the " ... " that follows. The pass after it starts a row
// of marks on the next line.
TEST_F(TerseFixture, BenchmarksOnOneThreadAndOnSeveral) {
    for (const bool multithreaded : {false, true}) {
        recording->text.clear();
        auto report = make(multithreaded, false, 10);
        DrivenRun run{*report, {}};
        run.start(2);
        run.result(benchmark_named("b::x"), outcome::Bench{measurement(1005, 0, 0.25)});
        run.result(test_named("t"), outcome::Ok{});
        EXPECT_EQ(run.finish(), true);
        EXPECT_EQ(recording->text,
                  "\nrunning 2 tests\n"
                  "test b::x       ... bench:       1,005.00 ns/iter (+/- 0.25)\n"
                  ".\ntest result: ok. 1 passed; 0 failed; 0 ignored; 1 measured; 0 filtered "
                  "out; finished in 1.23s\n\n");
    }
}

// Unlike a failure, this line doesn't close the open row: it follows the mark of "a" directly,
// with no progress text or line break between them.
TEST_F(TerseFixture, TimeoutLineGoesWhereverTheOutputStands) {
    auto report = make();
    DrivenRun run{*report, {}};
    run.start(2);
    run.result(test_named("a"), outcome::Ok{});
    // Sent to the handler directly because DrivenRun has helpers just for the start, the results
    // and the end of a run.
    ASSERT_TRUE(handle_run_event(event::RunningLong{test_named("slow")}, *report, run.tally));
    EXPECT_EQ(recording->text,
              "\nrunning 2 tests\n.test slow has been running for over 60 seconds\n");
}

// Listing bypasses the run event handler, so the three discovery calls are made by hand in their
// order. The start and the finish write nothing, not even the count in the tally.
TEST_F(TerseFixture, ListModeWritesOnlyTheNames) {
    auto report = make();
    DiscoveryTally tally;
    tally.tests = 1;
    ASSERT_TRUE(report->on_discovery_start());
    ASSERT_TRUE(report->on_test_discovered(test_named("tests::x"), "test"));
    ASSERT_TRUE(report->on_discovery_finish(tally));
    EXPECT_EQ(recording->text, "tests::x: test\n");
}

// With the option on, both headings of the successes section are written even if no test passed. A
// run of zero tests still counts as successful.
TEST_F(TerseFixture, SuccessesSectionWithoutPasses) {
    auto report = make();
    DrivenRun run{*report, {}};
    // The report reads this option from the tally it is given at the end, not from its
    // constructor.
    run.tally.show_passing_output = true;
    run.start(0);
    EXPECT_EQ(run.finish(), true);
    EXPECT_EQ(recording->text,
              "\nrunning 0 tests\n\nsuccesses:\n\nsuccesses:\n" + summary(0, 0, 0, 0, 0, "1.23"));
}

}  // namespace
}  // namespace kestro::runner
