// The HTML report's page when the run crashes, written from the crash path: the fixed parts of
// the page, the parts each test case left as it ended, and the crash and the tests it cut short
// escaped as they are written.
#include "runner/formats/html.hpp"
#include "runner/formats/html_assets.hpp"
#include "runner/formats/html_page_parts.hpp"

namespace kestro::runner {

namespace {

// Sends a whole HTML page to a CrashOut from top to bottom, joining pieces rendered earlier
// (details_, crash_rows_, command_html_, executable_html_) with text from the crash scene, which
// is escaped on its way out. The ids, classes and blob layout match those of render_html_page, so
// the same style sheet and script serve both pages. Tests still running count as failed
// throughout: in the tiles, in the failures section and in the blob's rows. Their detail numbers
// continue after those of details_, and the section and the blob must number them alike.
void count_tile(CrashOut& out, std::string_view css_class, std::size_t count,
                std::string_view label) {
    out.add("<div class=\"count ");
    out.add(css_class);
    out.add("\"><b>");
    out.add_number(count);
    out.add("</b>");
    out.add(label);
    out.add("</div>");
}

// A time before the start of the run becomes 0, because a negative count turned unsigned would
// wrap to a huge number. Fractions are cut off: 1,999 ns gives 1.
std::uint64_t microseconds(RunClock::duration since_start) {
    const auto count = std::chrono::duration_cast<std::chrono::microseconds>(since_start).count();
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

// Being noexcept, it would end the process at once if anything it calls threw, leaving the rest of
// the page unwritten.
void HtmlReport::write_crash(CrashOut& out, const CrashScene& scene) const noexcept {
    const RunTally& tally = scene.tally;
    const std::size_t running = scene.running.size();
    // The running tests are added to the failures here, and this sum feeds the tile, the heading
    // and the choice of which details start open. With 2 failed and 1 running it is 3.
    const std::size_t failed = tally.failed + running;
    const std::size_t reported = tally.passed + failed + tally.ignored + tally.measured;
    out.add(html_part::head);
    out.add("FAILED");
    out.add(html_part::title_end);
    out.add(html_style);
    out.add(html_part::style_end);

    out.add("<header><h1><span class=\"badge bad\">FAILED</span>");
    out.add("<span class=\"badge bad\" id=\"crashed\">CRASHED</span>");
    // With 4 passed, 2 failed, 1 running and a total of 10, the badge reads "INCOMPLETE: 7 of 10
    // tests reported". Filtered tests are no part of the sum.
    if (reported < tally.total) {
        out.add("<span class=\"badge warn\" id=\"incomplete\">INCOMPLETE: ");
        out.add_number(reported);
        out.add(" of ");
        out.add_number(tally.total);
        out.add(" tests reported</span>");
    }
    out.add(" kestro test report</h1><div class=\"counts\" id=\"counts\">");
    count_tile(out, "passed", tally.passed, "passed");
    count_tile(out, "failed", failed, "failed");
    count_tile(out, "ignored", tally.ignored, "ignored");
    count_tile(out, "measured", tally.measured, "measured");
    count_tile(out, "filtered", tally.filtered_out, "filtered out");
    out.add("</div><dl class=\"facts\"><dt>wall time</dt><dd id=\"wall\">");
    // The wall time runs up to scene.now, the same moment that ends the running tests' bars in the
    // blob, so those bars reach the timeline's right edge.
    out.add_seconds((scene.now - run_start_).count(), 3);
    out.add("s</dd><dt>");
    out.add(info_.processes ? "processes" : "threads");
    out.add("</dt><dd id=\"slots\">");
    out.add_number(info_.slots);
    out.add("</dd><dt>shuffle seed</dt><dd id=\"seed\">");
    if (shuffle_seed_) {
        out.add_number(*shuffle_seed_);
    } else {
        out.add("none");
    }
    out.add("</dd><dt>command line</dt><dd id=\"command\"><code>");
    // Added without CrashEscape because the member must already hold escaped HTML; escaping it
    // here would show entities as text. The same goes for the executable below.
    out.add(command_html_);
    out.add("</code></dd><dt>executable</dt><dd id=\"executable\"><code>");
    out.add(executable_html_);
    out.add("</code></dd></dl></header>\n");

    out.add(html_part::main_start);
    out.add(html_part::scripted_sections);
    out.add("<section id=\"crash\"><h2>Crash</h2><pre class=\"message\">");
    out.add(scene.text, CrashEscape::Html);
    out.add("</pre></section>\n");

    // The failures: those that ended, then the tests the crash cut short, open.
    if (failed > 0) {
        out.add("<section id=\"failures\"><h2>Failures (");
        out.add_number(failed);
        out.add(")</h2>");
        for (const RenderedDetail& detail : details_) {
            // Skipping other outcomes doesn't disturb the numbering, since each detail carries its
            // own id inside its head.
            if (detail.outcome == 'f') {
                out.add(detail.head);
                // The head stops before the closing bracket of its details tag and the body begins
                // with it, so the attribute fits between them. The limit counts the running tests
                // too: 8 ended failures and 3 running make 11, so the ended ones start closed
                // while the running ones below are open in any case.
                out.add(failed <= 10 ? " open" : "");
                out.add(detail.body);
            }
        }
        for (std::size_t i = 0; i < running; ++i) {
            out.add("<details id=\"d-");
            // With 5 details already rendered, the running tests get d-5, d-6 and so on, which
            // keeps every id on the page distinct from those numbered 0 to 4.
            out.add_number(details_.size() + i);
            out.add("\" open><summary><span class=\"pill o1\">failed</span> <span class=\"name\">");
            out.add(scene.running[i].name, CrashEscape::Html);
            out.add("</span></summary><pre class=\"message\">");
            add_crash_message(out, scene, i, CrashEscape::Html);
            out.add("</pre>");
            // The capture is dereferenced inside this branch, so a true result must mean that the
            // scene has one.
            if (shows_crash_output(scene, i)) {
                out.add("<pre class=\"output\">");
                out.add(*scene.capture, CrashEscape::Html);
                out.add("</pre>");
            }
            out.add("</details>");
        }
        out.add("</section>\n");
    }
    std::size_t outputs = 0;
    for (const RenderedDetail& detail : details_) {
        // Counted ahead of the output because the heading shows the number and the section is left
        // out when it is 0.
        outputs += detail.outcome == 'f' ? 0 : 1;
    }
    if (outputs > 0) {
        out.add("<section id=\"outputs\"><h2>Output (");
        out.add_number(outputs);
        out.add(")</h2>");
        for (const RenderedDetail& detail : details_) {
            if (detail.outcome != 'f') {
                out.add(detail.head);
                out.add(detail.body);
            }
        }
        out.add("</section>\n");
    }
    out.add(html_part::main_end);

    // The blob has to come before the script, which looks it up and parses it as soon as it runs.
    out.add(html_part::blob_start);
    out.add_number(microseconds(scene.now - run_start_));
    out.add(",\"slots\":");
    out.add_number(info_.slots);
    out.add(info_.processes ? ",\"processes\":true" : ",\"processes\":false");
    out.add(",\"tests\":[");
    // These rows go out as they stand, so they must already be escaped and separated by commas,
    // with none after the last. Whether there are any decides if the first running test needs a
    // comma before it.
    out.add(crash_rows_);
    bool first = crash_rows_.empty();
    for (std::size_t i = 0; i < running; ++i) {
        out.add(first ? "\n[\"" : ",\n[\"");
        first = false;
        // The name sits in a JSON string inside a script element, so it needs escaping for both,
        // unlike the HTML escaping used for the same name in the failures section.
        out.add(scene.running[i].name, CrashEscape::ScriptJson);
        // Outcome 1 is "failed" in the script's list. The slot is written as 0, which puts the
        // bars of the running tests in the first lane.
        out.add("\",1,0,");
        out.add_number(microseconds(scene.running[i].started - run_start_));
        out.add(",");
        out.add_number(microseconds(scene.now - run_start_));
        out.add(",");
        // This must be the number used in the id of the test's section above, or a click on its
        // name in the table would open another test's details or none.
        out.add_number(details_.size() + i);
        out.add("]");
    }
    out.add(html_part::blob_end);
    out.add(html_part::script_start);
    out.add(html_script);
    out.add(html_part::page_end);
}

}  // namespace kestro::runner
