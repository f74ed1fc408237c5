// The HTML report's page: the static part as escaped HTML, the tests as a JSON blob for the
// page's script (html_assets.cpp).
#include <algorithm>
#include <cstdio>
#include <string>

#include "runner/formats/html.hpp"
#include "runner/formats/html_assets.hpp"
#include "runner/formats/html_page_parts.hpp"

namespace kestro::runner {

namespace {

// Builds the page of a finished run as one string, each helper appending its part in document
// order: head and style, header, failures, benchmarks, other output, data blob and script. The
// details arrive already rendered in the page, while the rows are rendered here as the blob is
// written. One-letter outcome codes become digits that serve both as the script's outcome index
// and as the suffix of the colour classes. Text from the run is escaped for the place it lands in:
// HTML in the static part, script-embedded JSON in the blob. The blob must precede the script,
// which reads it at once.
std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// Division cuts towards zero, and a test's start and end are cut separately. A test from 1,900 to
// 2,100 ns is therefore written as 1 to 2 and shows as 1 µs, while one from 1,100 to 1,900 ns
// shows as 0.
std::string microseconds(std::int64_t nanoseconds) {
    return std::to_string(nanoseconds / 1000);
}

// The codes of the data blob: the index of each outcome in the script's list of outcome names.
char outcome_digit(char code) {
    // The digits must follow the order of WORDS in the script, the o0 to o3 classes and the values
    // of the outcome filter. Any code other than these three counts as measured.
    switch (code) {
        case 'p':
            return '0';
        case 'f':
            return '1';
        case 'i':
            return '2';
        default:
            return '3';
    }
}

// Must stay in step with outcome_digit, because a pill takes its colour from the digit and its
// text from here. The views point at literals, so they stay valid after the call.
std::string_view outcome_word(char code) {
    switch (code) {
        case 'p':
            return "passed";
        case 'f':
            return "failed";
        case 'i':
            return "ignored";
        default:
            return "measured";
    }
}

}  // namespace

// The index becomes the element's id and must equal the detail number in the test's row, which is
// how the table finds this element. The outcome is kept beside the markup so that the page can
// sort details into failures and other output without reading the HTML.
HtmlReport::RenderedDetail render_html_detail(std::size_t index, const HtmlReport::Detail& detail) {
    HtmlReport::RenderedDetail parts{detail.outcome, {}, {}};
    // The tag is left unclosed on purpose: the body starts with the closing bracket, so the page
    // can still insert " open" once it knows how many failures there are.
    parts.head = "<details id=\"d-" + number(index) + "\"";
    std::string& html = parts.body;
    html += "><summary><span class=\"pill o";
    html += outcome_digit(detail.outcome);
    html += "\">";
    html += outcome_word(detail.outcome);
    html += "</span> <span class=\"name\">" + escape_html_text(detail.name) + "</span></summary>";
    // An empty message or output gets no block, as an empty pre would still show as a padded box.
    if (!detail.message.empty()) {
        html += "<pre class=\"message\">" + escape_html_text(detail.message) + "</pre>";
    }
    if (!detail.output.empty()) {
        html += "<pre class=\"output\">" + escape_html_text(detail.output) + "</pre>";
    }
    html += "</details>";
    return parts;
}

// Makes one element of the blob's tests array. A failed test "a" in slot 2, from 1,500,000 to
// 2,700,000 ns with detail 4, becomes ["a",1,2,1500,2700,4]. The separator between rows is left to
// the caller.
std::string render_html_row(const HtmlReport::Row& row) {
    std::string html = "[";
    // No quotes are added around the name here, so json_for_script has to supply them along with
    // the escaping.
    html += json_for_script(row.name);
    html += ',';
    html += outcome_digit(row.outcome);
    html += ',' + number(row.slot) + ',' + microseconds(row.start) + ',' + microseconds(row.end);
    // Without a detail the element is left out rather than written as null, because the script
    // makes a name clickable when the array has more than five elements.
    if (row.detail) {
        html += ',' + number(*row.detail);
    }
    html += ']';
    return html;
}

namespace {

// The class and the label are inserted unescaped, which suits the literals passed below; text from
// a run would need escaping first.
void count_tile(std::string& html, std::string_view css_class, std::size_t count,
                std::string_view label) {
    html += "<div class=\"count ";
    html += css_class;
    html += "\"><b>" + number(count) + "</b>";
    html += label;
    html += "</div>";
}

// The value goes in as markup so that callers can wrap it in a code element; they must escape any
// text from the run themselves.
void fact(std::string& html, std::string_view label, const std::string& escaped_value,
          std::string_view id) {
    html += "<dt>";
    html += label;
    html += "</dt><dd id=\"";
    html += id;
    html += "\">" + escaped_value + "</dd>";
}

void header(std::string& html, const HtmlPage& page) {
    const RunTally& tally = page.tally;
    // Filtered tests are left out of the sum. With 6 passed, 1 failed, 1 ignored and none measured
    // out of 10, it is 8 and the page is marked incomplete, beside the PASSED or FAILED badge
    // rather than in place of it.
    const std::size_t reported = tally.passed + tally.failed + tally.ignored + tally.measured;
    const bool failed = tally.failed > 0;
    html += "<header><h1><span class=\"badge ";
    html += failed ? "bad\">FAILED" : "good\">PASSED";
    html += "</span>";
    if (reported < tally.total) {
        html += "<span class=\"badge warn\" id=\"incomplete\">INCOMPLETE: " + number(reported) +
                " of " + number(tally.total) + " tests reported</span>";
    }
    html += " kestro test report</h1><div class=\"counts\" id=\"counts\">";
    count_tile(html, "passed", tally.passed, "passed");
    count_tile(html, "failed", tally.failed, "failed");
    count_tile(html, "ignored", tally.ignored, "ignored");
    count_tile(html, "measured", tally.measured, "measured");
    count_tile(html, "filtered", tally.filtered_out, "filtered out");
    html += "</div><dl class=\"facts\">";
    // An elapsed time that isn't set is shown as zero, and the blob does the same.
    fact(html, "wall time", format_seconds(tally.elapsed.value_or(Duration::zero()), 3), "wall");
    fact(html, page.info.processes ? "processes" : "threads", number(page.info.slots), "slots");
    fact(html, "shuffle seed", page.shuffle_seed ? number(*page.shuffle_seed) : "none", "seed");
    fact(html, "command line", "<code>" + escape_html_text(page.info.command_line) + "</code>",
         "command");
    fact(html, "executable", "<code>" + escape_html_text(page.info.executable) + "</code>",
         "executable");
    html += "</dl></header>\n";
}

// Called once with true and once with false, so each detail lands in exactly one of the two
// sections.
void details(std::string& html, const HtmlPage& page, bool failures) {
    std::size_t count = 0;
    for (const HtmlReport::RenderedDetail& detail : page.details) {
        // Comparing the test with the flag selects failures when it is true and everything else
        // when it is false; the loop below skips by the same comparison, so the heading's number
        // matches what follows it.
        count += (detail.outcome == 'f') == failures ? 1 : 0;
    }
    // Leaves out the whole section, heading included, when nothing belongs in it.
    if (count == 0) {
        return;
    }
    html += failures ? "<section id=\"failures\"><h2>Failures (" + number(count) + ")</h2>"
                     : "<section id=\"outputs\"><h2>Output (" + number(count) + ")</h2>";
    for (std::size_t i = 0; i < page.details.size(); ++i) {
        const HtmlReport::RenderedDetail& detail = page.details[i];
        if ((detail.outcome == 'f') != failures) {
            continue;
        }
        html += detail.head;
        // A few failures are read at once; many are looked up one by one.
        html += failures && count <= 10 ? " open" : "";
        html += detail.body;
    }
    html += "</section>\n";
}

// Gives a CSS length with two decimals: 25 of 200 is "12.50%". A whole of 0 gives "0.00%" instead
// of a division by zero, which happens when every benchmark's times are 0. snprintf limits the
// text to the buffer.
std::string percent(double part, double whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", whole > 0 ? 100.0 * part / whole : 0.0);
    return text;
}

// A bar per benchmark, its length the median time per iteration, its whisker the range from the
// fastest to the slowest sample, all on one scale.
void benchmarks(std::string& html, const HtmlPage& page) {
    if (page.benches.empty()) {
        return;
    }
    double scale = 0;
    for (const HtmlReport::Bench& bench : page.benches) {
        // Takes the median as well as the maximum, so that neither a bar nor a whisker can exceed
        // 100%. With maxima of 200 and 800 the scale is 800, and a median of 200 fills 25.00% of
        // its track.
        scale = std::max({scale, bench.summary.max, bench.summary.median});
    }
    html += "<section id=\"benchmarks\"><h2>Benchmarks (ns/iter)</h2><div class=\"bench\">";
    for (const HtmlReport::Bench& bench : page.benches) {
        std::string summary = bench_summary(BenchMeasurement{bench.summary, bench.mb_per_second});
        // Drops the padding in front of the summary. If it held nothing but spaces, the search
        // would return npos and erase would empty the string.
        summary.erase(0, summary.find_first_not_of(' '));
        // The whisker starts at the fastest sample and is as wide as the range: on a scale of 800,
        // samples from 200 to 600 give left 25.00% and width 50.00%.
        html += "<div class=\"brow\"><span class=\"bname\">" + escape_html_text(bench.name) +
                "</span><span class=\"btrack\"><span class=\"bbar\" style=\"width:" +
                percent(bench.summary.median, scale) + "\"></span><span class=\"bspread\" " +
                "style=\"left:" + percent(bench.summary.min, scale) +
                ";width:" + percent(bench.summary.max - bench.summary.min, scale) +
                "\"></span></span><span class=\"bval\">" + escape_html_text(summary) +
                "</span></div>";
    }
    html += "</div></section>\n";
}

// {"wall":µs,"slots":n,"processes":bool,"tests":[[name,outcome,slot,start µs,end µs,detail?]]}
void data_blob(std::string& html, const HtmlPage& page) {
    html += html_part::blob_start;
    // blob_start ends right after the "wall" key, so this number must come first. If the elapsed
    // time isn't set it is 0, and the script then stretches the wall to the latest end of a test.
    html += microseconds(page.tally.elapsed.value_or(Duration::zero()).count());
    html += ",\"slots\":" + number(page.info.slots);
    html += page.info.processes ? ",\"processes\":true" : ",\"processes\":false";
    html += ",\"tests\":[";
    bool first = true;
    for (const HtmlReport::Row& row : page.rows) {
        // The comma goes before each row but the first, since JSON allows none after the last.
        html += first ? "\n" : ",\n";
        first = false;
        html += render_html_row(row);
    }
    html += html_part::blob_end;
}

}  // namespace

std::string render_html_page(const HtmlPage& page) {
    std::string html;
    // An estimate that only saves reallocations while the page grows: 1,000 rows reserve 16,384 +
    // 64,000 = 80,384 bytes. A longer page still fits, as the string grows when needed.
    html.reserve(16 * 1024 + page.rows.size() * 64);
    html += html_part::head;
    // Uses the same condition as the badge in the header, so the browser tab and the page agree.
    html += page.tally.failed > 0 ? "FAILED" : "PASSED";
    html += html_part::title_end;
    html += html_style;
    html += html_part::style_end;
    header(html, page);
    html += html_part::main_start;
    html += html_part::scripted_sections;
    // Failures come first, then benchmarks, then the output of tests that didn't fail.
    details(html, page, true);
    benchmarks(html, page);
    details(html, page, false);
    html += html_part::main_end;
    data_blob(html, page);
    // By now the elements the script looks up by id, such as the timeline, the table and the tip,
    // are in the document, so it can run at once without waiting for a load event.
    html += html_part::script_start;
    html += html_script;
    html += html_part::page_end;
    return html;
}

}  // namespace kestro::runner
