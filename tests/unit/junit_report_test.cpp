// The JUnit document: class names, CDATA wrapping, the escaping of values, and the document
// written for each outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/formats/junit.hpp"
#include "runner/formats/xml_text.hpp"

namespace kestro::runner {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct TextCase {
    std::string input;
    std::string output;
};

TEST(WrapCdata, FollowsTheFourReplacements) {
    // A section cannot contain its own end mark, so ]]> is split after the two brackets: a]]>b
    // becomes a section ending in a]] and another starting with >b. <? is split too, and a newline
    // moves outside as &#xA;. Between two newlines the empty section is removed, but one at the
    // start or end of the text stays.
    const std::vector<TextCase> cases = {
        {"", "<![CDATA[]]>"},
        {"x", "<![CDATA[x]]>"},
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"x\ny", "<![CDATA[x]]>&#xA;<![CDATA[y]]>"},
        {"x\n\ny", "<![CDATA[x]]>&#xA;&#xA;<![CDATA[y]]>"},
        {"ends\n", "<![CDATA[ends]]>&#xA;<![CDATA[]]>"},
        {"\nstarts", "<![CDATA[]]>&#xA;<![CDATA[starts]]>"},
        {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
        {"]]>\n<?", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[<]]><![CDATA[?]]>"},
        {"a]]]>b", "<![CDATA[a]]]]]><![CDATA[>b]]>"},
        {"tab\tstays & <b>", "<![CDATA[tab\tstays & <b>]]>"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(wrap_cdata(c.input), c.output) << "for " << c.output;
    }
}

TEST(CdataText, CarriesOnlyCharactersXmlAllowsOnOneLine) {
    // A bare CR would be read back as a newline by an XML parser, so it becomes &#xD;. The empty
    // section between CR and LF stays, unlike the one between two newlines. ESC and NUL are
    // replaced by U+FFFD, as are U+FFFE and U+FFFF, which are valid UTF-8 but not XML characters.
    // The rest of a colour sequence, [1m, remains.
    const std::vector<TextCase> cases = {
        {"plain\n", "<![CDATA[plain]]>&#xA;<![CDATA[]]>"},
        {"crlf\r\n", "<![CDATA[crlf]]>&#xD;<![CDATA[]]>&#xA;<![CDATA[]]>"},
        {"esc\x1b[1m", "<![CDATA[esc\xEF\xBF\xBD[1m]]>"},
        {"nul\0!"s, "<![CDATA[nul\xEF\xBF\xBD!]]>"},
        {"bad \xff\xfe bytes", "<![CDATA[bad \xEF\xBF\xBD\xEF\xBF\xBD bytes]]>"},
        {"non\xEF\xBF\xBE"
         "char\xEF\xBF\xBF",
         "<![CDATA[non\xEF\xBF\xBD"
         "char\xEF\xBF\xBD]]>"},
        {"\xC3\xBC del\x7f tab\t", "<![CDATA[\xC3\xBC del\x7f tab\t]]>"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(cdata_text(c.input), c.output) << "for " << c.output;
    }
}

TEST(EscapeXmlAttribute, UsesEntitiesAndCharacterReferences) {
    // Parsers turn a raw newline or tab in an attribute into a space, so these become character
    // references. The apostrophe may stay because values are put in double quotes. Input that
    // looks escaped is escaped again, and the cut sequence E2 82 gives one U+FFFD, not two.
    const std::vector<TextCase> cases = {
        {"tests", "tests"},
        {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; 'f'"},
        {"line1\nline2\r\tend", "line1&#10;line2&#13;&#9;end"},
        {"weird::esc\x1bname", "weird::esc\xEF\xBF\xBDname"},
        {"weird::\xC3\xBCn\xC3\xAF", "weird::\xC3\xBCn\xC3\xAF"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
        {"&amp;", "&amp;amp;"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(escape_xml_attribute(c.input), c.output) << "for " << c.output;
    }
}

struct ClassNameCase {
    TestKind kind;
    std::string name;
    std::string class_name;
    std::string test_name;
};

TEST(SplitClassName, DependsOnTheKind) {
    // Unit names are cut at each :: found from the left and the last piece is the test, so a:::b
    // gives a and :b; a single piece gets the class lib. Integration and unknown tests keep their
    // whole name under a fixed class. Doc names need exactly two parts around the dash, trimmed of
    // Unicode spaces such as U+2003; otherwise the class is doc.
    const std::vector<ClassNameCase> cases = {
        {TestKind::Unit, "tests::patch_grid_uses_valid_convolution_extent", "tests",
         "patch_grid_uses_valid_convolution_extent"},
        {TestKind::Unit, "a::b::c", "a::b", "c"},
        {TestKind::Unit, "top_level", "lib", "top_level"},
        {TestKind::Unit, "a:::b", "a", ":b"},
        {TestKind::Unit, "a::", "a", ""},
        {TestKind::Integration, "kinds::integration", "integration", "kinds::integration"},
        {TestKind::Unknown, "kinds::unknown", "unknown", "kinds::unknown"},
        {TestKind::Doc, "docs/guide.md - runnable_example (line 3)", "docs/guide.md",
         "runnable_example (line 3)"},
        {TestKind::Doc, " \t docs/a.md  -  x (line 1)\xE2\x80\x83", "docs/a.md", "x (line 1)"},
        {TestKind::Doc,
         "\xC2\xA0"
         "a - b\xE3\x80\x80",
         "a", "b"},
        {TestKind::Doc, "no separator", "doc", "no separator"},
        {TestKind::Doc, "a - b - c", "doc", "a - b - c"},
    };
    for (const ClassNameCase& c : cases) {
        TestCase test_case;
        test_case.kind = c.kind;
        test_case.name.text = c.name;
        const auto [class_name, test_name] = split_class_name(test_case);
        EXPECT_EQ(class_name, c.class_name) << c.name;
        EXPECT_EQ(test_name, c.test_name) << c.name;
    }
}

constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// The newline here is the only one in the document; finish checks that.
constexpr std::string_view tail = "<system-out/><system-err/></testsuite></testsuites>\n";

// A JunitReport writing into a list of writes.
class JunitReportTest : public ::testing::Test {
  protected:
    JunitReportTest()
        : report_(ConsoleOutput::to_writer(
              [this](std::string_view text) -> runtime::IoStatus {
                  writes_.emplace_back(text);
                  // The text is stored before this check, so fail_at_ counts from 1 and the
                  // refused write is the last entry of writes_.
                  if (fail_at_ && writes_.size() == *fail_at_) {
                      return std::unexpected(
                          runtime::IoError{runtime::IoErrorKind::BrokenPipe, 32, "x"});
                  }
                  return {};
              },
              std::nullopt)) {}

    static TestCase test_named(std::string name) {
        TestCase test_case;
        test_case.name.text = std::move(name);
        return test_case;
    }

    // Hands over one result and checks that it is held back, since the suite element with its
    // counts has to come first. Call it while writes_ is still empty.
    void add(const std::string& name, TestOutcome outcome, std::optional<Duration> time = {},
             std::string output = "") {
        ASSERT_TRUE(report_.on_test_finished(test_named(name), outcome, time, output, tally_));
        EXPECT_TRUE(writes_.empty());
    }

    // Everything written by on_run_finish, which must have been the whole document.
    std::string finish(bool expect_success) {
        writes_.clear();
        const auto result = report_.on_run_finish(tally_);
        EXPECT_TRUE(result);
        // After a write error there is no value, so the opposite of the expected one is used and
        // the comparison fails without reading a missing value.
        EXPECT_EQ(result.value_or(!expect_success), expect_success);
        std::string text;
        for (const std::string& piece : writes_) {
            text += piece;
        }
        // Newlines in messages and output must have become character references, leaving the one
        // that closes the document.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        return text;
    }

    // Builds the opening tags. The space before the closing bracket is part of the expected bytes.
    std::string suite(std::size_t failed, std::size_t total, std::size_t skipped) {
        return "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" "
               "failures=\"" +
               std::to_string(failed) + "\" tests=\"" + std::to_string(total) + "\" skipped=\"" +
               std::to_string(skipped) + "\" >";
    }

    std::vector<std::string> writes_;
    // Like writes_, this is used by the writer inside report_ and so is declared ahead of it.
    std::optional<std::size_t> fail_at_;
    JunitReport report_;
    RunTally tally_;
};

TEST_F(JunitReportTest, RunStartWritesTheDeclarationAlone) {
    // Neither the test count nor the seed shows up in the output, and starting or slow tests add
    // nothing.
    ASSERT_TRUE(report_.on_run_start(3, 42));
    ASSERT_TRUE(report_.on_test_start(test_named("a::b")));
    ASSERT_TRUE(report_.on_running_long(test_named("a::b")));
    EXPECT_EQ(writes_, std::vector<std::string>{std::string(declaration)});
}

TEST_F(JunitReportTest, PassingRunOfTheLibrarysTest) {
    // The counts come from the tally, not from the results handed over, so a test sets them
    // itself; add does not touch them.
    tally_.total = 1;
    add("tests::patch_grid_uses_valid_convolution_extent", outcome::Ok{});
    EXPECT_EQ(finish(true), suite(0, 1, 0) +
                                "<testcase classname=\"tests\" "
                                "name=\"patch_grid_uses_valid_convolution_extent\" time=\"0\"/>" +
                                std::string(tail));
}

TEST_F(JunitReportTest, EveryOutcomeInOrder) {
    // Eight results follow. The four failures are plain, quiet, quoting and late, since a timeout
    // counts as one.
    tally_.total = 8;
    tally_.failed = 4;
    tally_.ignored = 1;
    BenchMeasurement measurement;
    // A benchmark's time attribute is this sum, unscaled, and not the 3 ms passed with its result.
    measurement.summary.sum = 123456.5;
    add("pass::ok", outcome::Ok{}, milliseconds(12), "hidden\n");
    add("fail::plain", outcome::Failed{}, seconds(1), "about to fail\n");
    add("fail::quiet", outcome::Failed{});
    add("panic::quoting",
        outcome::FailedWithMessage{
            "panic did not contain expected string\n      panic message: \"line1\nline2\""},
        {}, "out <&>");
    add("ignored::plain", outcome::Ignored{}, {}, "never shown");
    add("slow::late", outcome::TimedFail{}, seconds(61), "not written");
    add("bench::short", outcome::Bench{measurement}, milliseconds(3));
    add("weird::quote\"name", outcome::Ok{});

    // The ignored test has no element and appears just in skipped="1". Output is missing for the
    // passing test and the timeout. A result without a time gets 0. The same newline is &#10; in
    // the message attribute but &#xA; in the output.
    EXPECT_EQ(
        finish(false),
        suite(4, 8, 1) +
            R"(<testcase classname="pass" name="ok" time="0.012"/>)"
            R"(<testcase classname="fail" name="plain" time="1"><failure type="assert"/>)"
            R"(<system-out><![CDATA[about to fail]]>&#xA;<![CDATA[]]></system-out></testcase>)"
            R"(<testcase classname="fail" name="quiet" time="0"><failure type="assert"/>)"
            R"(</testcase>)"
            R"(<testcase classname="panic" name="quoting" time="0">)"
            R"(<failure message="panic did not contain expected string&#10;      )"
            R"(panic message: &quot;line1&#10;line2&quot;" type="assert"/>)"
            R"(<system-out><![CDATA[out <&>]]></system-out></testcase>)"
            R"(<testcase classname="slow" name="late" time="61"><failure type="timeout"/>)"
            R"(</testcase>)"
            R"(<testcase classname="benchmark::bench" name="short" time="123456.5" />)"
            R"(<testcase classname="weird" name="quote&quot;name" time="0"/>)" +
            std::string(tail));
}

TEST_F(JunitReportTest, ShowPassingOutputAddsSystemOutToPassingTests) {
    // With the flag set, a passing test gets a system-out element if it printed something; the
    // silent one keeps its short form.
    tally_.total = 2;
    tally_.show_passing_output = true;
    add("capture::child", outcome::Ok{}, {}, "from child thread\n");
    add("capture::silent", outcome::Ok{});
    EXPECT_EQ(finish(true),
              suite(0, 2, 0) +
                  R"(<testcase classname="capture" name="child" time="0"><system-out>)"
                  R"(<![CDATA[from child thread]]>&#xA;<![CDATA[]]></system-out></testcase>)"
                  R"(<testcase classname="capture" name="silent" time="0"/>)" +
                  std::string(tail));
}

TEST_F(JunitReportTest, FinishTakesThePendingResultsOut) {
    // The second document has no testcase, so the first call must have emptied the stored results.
    // Its counts are 0 because the tally was never filled.
    add("a::b", outcome::Ok{});
    finish(true);
    EXPECT_EQ(finish(true), suite(0, 0, 0) + std::string(tail));
}

TEST_F(JunitReportTest, AWriteErrorStopsTheDocument) {
    add("a::b", outcome::Failed{}, {}, "output");
    tally_.failed = 1;
    // add writes nothing, so the count starts with the first write of on_run_finish.
    fail_at_ = 3;
    const auto result = report_.on_run_finish(tally_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, runtime::IoErrorKind::BrokenPipe);
    // <testsuites>, <testsuite ...>, then the result's element, whose write failed.
    ASSERT_EQ(writes_.size(), 3u);
    // A result's element goes out as one write, from testcase to its closing tag. The closing tail
    // was not attempted after the error.
    EXPECT_EQ(writes_.back(),
              R"(<testcase classname="a" name="b" time="0"><failure type="assert"/>)"
              R"(<system-out><![CDATA[output]]></system-out></testcase>)");
}

TEST_F(JunitReportTest, ListModeOperationsWriteNothing) {
    // Listing calls succeed without output, so not even the XML declaration is written.
    ASSERT_TRUE(report_.on_discovery_start());
    ASSERT_TRUE(report_.on_test_discovered(test_named("a::b"), "test"));
    ASSERT_TRUE(report_.on_discovery_finish(DiscoveryTally{}));
    EXPECT_TRUE(writes_.empty());
}

}  // namespace
}  // namespace kestro::runner
