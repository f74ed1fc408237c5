// The HTML report: one self-contained page a person opens in a browser (no network, no external
// assets). The formatter keeps what each test case did (a failure's details rendered as it
// ends) and writes the whole page when the run finishes, or a page of its own at a crash; the
// page's static part (summary, failures, outputs, benchmarks) reads without JavaScript, and its
// script draws the table of every test and the timeline of the run from a JSON blob in the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runner/report/crash_files.hpp"
#include "runner/report/report.hpp"

namespace kestro::runner {

// What the page tells about the run besides its events.
struct HtmlRunInfo {
    std::size_t slots = 1;  // threads, or child processes when `processes`
    bool processes = false;
    std::string command_line;
    std::string executable;
};

// The run's command line (the arguments quoted where they need it) and executable, as the
// system tells them for this process.
HtmlRunInfo html_run_info(const RunOptions& options);

class HtmlReport final : public ReportFormatter, public CrashDocument {
  public:
    HtmlReport(ConsoleOutput out, HtmlRunInfo info);
    runtime::IoStatus on_run_start(std::size_t test_count,
                                   std::optional<std::uint64_t> shuffle_seed) override;
    runtime::IoStatus on_test_start(const TestCase& test_case) override;
    void on_test_span(const TestSpan& span) override;
    runtime::IoStatus on_test_finished(const TestCase& test_case, const TestOutcome& outcome,
                                       std::optional<Duration> exec_time,
                                       std::string_view captured_output,
                                       const RunTally& tally) override;
    runtime::IoResult<bool> on_run_finish(const RunTally& tally) override;
    // A page of its own (html_crash_page.cpp): the crash, the tests that ended and those that
    // were running, without the benchmarks' chart.
    void write_crash(CrashOut& out, const CrashScene& scene) const noexcept override;

    // One test case as the page has it: its outcome code (see html_page.cpp), where and when it
    // ran, in nanoseconds since the run started, and the index of its static details, if any.
    struct Row {
        std::string name;
        char outcome;
        std::size_t slot;
        std::int64_t start;
        std::int64_t end;
        std::optional<std::size_t> detail;
    };
    struct Detail {
        std::string name;
        char outcome;
        std::string message;
        std::string output;
    };
    // A detail as the page writes it, rendered when its test case ended: " open" may go between
    // the two parts.
    struct RenderedDetail {
        char outcome;
        std::string head;
        std::string body;
    };
    struct Bench {
        std::string name;
        BenchSummary summary;
        std::uint64_t mb_per_second;
    };

  private:
    std::int64_t since_start(RunClock::time_point at) const;

    ConsoleOutput out_;
    HtmlRunInfo info_;
    RunClock::time_point run_start_;
    std::optional<std::uint64_t> shuffle_seed_;
    // Where the tests still running started, by name: an interrupted test's completion has no
    // start of its own.
    std::unordered_map<std::string, RunClock::time_point> started_;
    TestSpan span_;
    std::vector<Row> rows_;
    std::vector<RenderedDetail> details_;
    std::vector<Bench> benches_;
    // What a crash's page needs besides: the facts escaped, and the data blob's entries so far,
    // each after its separator.
    std::string command_html_;
    std::string executable_html_;
    std::string crash_rows_;
};

// The detail at `index` of the page's details.
HtmlReport::RenderedDetail render_html_detail(std::size_t index, const HtmlReport::Detail& detail);
// A test's entry of the data blob: [name,outcome,slot,start µs,end µs,detail?].
std::string render_html_row(const HtmlReport::Row& row);

// The page from what the formatter kept.
struct HtmlPage {
    const HtmlRunInfo& info;
    const RunTally& tally;
    std::optional<std::uint64_t> shuffle_seed;
    const std::vector<HtmlReport::Row>& rows;
    const std::vector<HtmlReport::RenderedDetail>& details;
    const std::vector<HtmlReport::Bench>& benches;
};
std::string render_html_page(const HtmlPage& page);

// Bytes as HTML text, safe in element content and in quoted attribute values: ill-formed UTF-8
// and control characters other than tab, line feed and carriage return become U+FFFD, terminal
// escape sequences (ESC [ ... final byte) are dropped, and & < > " ' become character references.
std::string escape_html_text(std::string_view bytes);

// A JSON string literal (quotes included) for a blob inside <script type="application/json">:
// well-formed UTF-8, and every < written as \u003c, so no "</script>" or "<!--" can end the blob.
std::string json_for_script(std::string_view bytes);

}  // namespace kestro::runner
