// The JUnit XML document: the declaration at run start, everything else at run finish, all on
// one line. Buffering: each result is rendered as it ends and its text kept until the run ends
// (a passing test case's without its output unless the run shows it), so memory grows with the
// number of the tests and the output of the failures; a crash writes the document from it.
//
// Escaping. Every value the document carries is made well-formed XML 1.0 on one line:
// - Attribute values (class name, test name, failure message) go through escape_xml_attribute:
//   & < > " become &amp; &lt; &gt; &quot;; line feed, carriage return and tab become &#10;
//   &#13; &#9; (a parser would turn them into spaces if written raw); ill-formed UTF-8 is
//   replaced by U+FFFD per maximal ill-formed subpart; the characters XML 1.0 does not allow
//   at all (the other controls below 0x20, U+FFFE, U+FFFF) are replaced by U+FFFD as well,
//   since no escape can carry them. Failure messages are escaped like every other value:
//   written raw, the quotes and line feeds that panic messages hold would break the document.
// - Captured output goes through cdata_text: the same replacements of ill-formed UTF-8 and
//   forbidden characters, then wrap_cdata, then each carriage return carried as &#xD; between
//   sections.
//
// Class names. A unit test whose name holds no "::" gets the class name "lib" (the library
// root, whichever library the runner serves). A documentation test whose name does not split
// into exactly two parts at " - " gets the class name "doc" and its whole name as test name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/report/crash_files.hpp"
#include "runner/report/report.hpp"

namespace kestro::runner {

class JunitReport final : public ReportFormatter, public CrashDocument {
  public:
    explicit JunitReport(ConsoleOutput out);
    // No discovery operations: list mode with this format lists as the pretty format does,
    // through the pretty formatter (its entry in the format table).
    runtime::IoStatus on_run_start(std::size_t test_count,
                                   std::optional<std::uint64_t> shuffle_seed) override;
    runtime::IoStatus on_test_start(const TestCase& test_case) override;
    runtime::IoStatus on_test_finished(const TestCase& test_case, const TestOutcome& outcome,
                                       std::optional<Duration> exec_time,
                                       std::string_view captured_output,
                                       const RunTally& tally) override;
    runtime::IoResult<bool> on_run_finish(const RunTally& tally) override;
    void write_crash(CrashOut& out, const CrashScene& scene) const noexcept override;

    // A result's <testcase> element ("" for an ignored test case, which the document leaves out).
    static std::string render_result(const TestCase& test_case, const TestOutcome& outcome,
                                     std::optional<Duration> exec_time,
                                     std::string_view captured_output, bool show_passing_output);

  private:
    ConsoleOutput out_;
    // Each result's element, rendered as it ended.
    std::vector<std::string> results_;
    // The tests running, by name: their element's start up to the time's value.
    std::map<std::string, std::string, std::less<>> running_;
};

inline constexpr std::string_view unit_root_class_name = "lib";
inline constexpr std::string_view doc_fallback_class_name = "doc";

// (class name, test name) by the test case's kind; not yet escaped.
std::pair<std::string, std::string> split_class_name(const TestCase& test_case);

// The text as CDATA sections on one line: "]]>" and "<?" split across sections, each line feed
// carried as &#xA; between sections, empty sections dropped, the whole enclosed in one section.
// "a]]>b" gives <![CDATA[a]]]]><![CDATA[>b]]>; "x\ny" gives <![CDATA[x]]>&#xA;<![CDATA[y]]>.
std::string wrap_cdata(std::string_view text);

}  // namespace kestro::runner
