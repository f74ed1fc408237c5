// End-to-end HTML reports, loaded in a real browser: headless chromium opens the report files of
// fixture runs (every outcome on four shuffled threads, benchmarks, hostile names and output, an
// interrupted run), and the tests read the document as the page's script left it (--dump-dom):
// the counts, a failure's text, the table under a filter by outcome and by text (set through the
// page's fragment), one timeline bar per test on its slot's lane, and that no script the tests
// printed ran. Without chromium on PATH they skip; CI installs it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/protocol_support.hpp"
#include "tests/support/browser.hpp"

namespace kestro::testing {
namespace {

struct Summary {
    std::map<std::string, int> counts;  // passed, failed, ignored, measured, filtered
};

// The console's summary line of a run.
Summary console_summary(const std::string& console) {
    static const std::regex line(
        R"(test result: \w+\. (\d+) passed; (\d+) failed; (\d+) ignored; (\d+) measured; (\d+) )"
        R"(filtered out)");
    std::smatch found;
    Summary summary;
    if (std::regex_search(console, found, line)) {
        summary.counts = {{"passed", std::stoi(found[1])},
                          {"failed", std::stoi(found[2])},
                          {"ignored", std::stoi(found[3])},
                          {"measured", std::stoi(found[4])},
                          {"filtered", std::stoi(found[5])}};
    }
    return summary;
}

Summary page_summary(const std::string& dom) {
    static const std::regex tile(R"re(<div class="count (\w+)"><b>(\d+)</b>)re");
    Summary summary;
    for (std::sregex_iterator it(dom.begin(), dom.end(), tile), end; it != end; ++it) {
        summary.counts[(*it)[1]] = std::stoi((*it)[2]);
    }
    return summary;
}

struct TableRow {
    int index;
    std::string name;  // as the document serialises it (& < > escaped)
    int outcome;
    int slot;
};

std::vector<TableRow> table_rows(const std::string& dom) {
    static const std::regex row(
        R"re(<div class="tr(?: hl)?" data-i="(\d+)">)re"
        R"re(<span class="c-name[^"]*"[^>]*>([^<]*)</span>)re"
        R"re(<span class="c-out"><span class="pill o(\d)">[a-z]+</span></span>)re"
        R"re(<span class="c-dur">[^<]*</span><span class="c-slot">(\d+)</span></div>)re");
    std::vector<TableRow> rows;
    for (std::sregex_iterator it(dom.begin(), dom.end(), row), end; it != end; ++it) {
        rows.push_back({std::stoi((*it)[1]), (*it)[2], std::stoi((*it)[3]), std::stoi((*it)[4])});
    }
    return rows;
}

// The document's markup as elements: every script's text and every attribute's value emptied
// (a serialised attribute keeps a '<' as it is, and the page's script spells markup). Scanned by
// hand: the standard regex engine recurses once per character and runs out of stack on a page's
// script under the sanitizers.
std::string elements_of(const std::string& dom) {
    std::string without_scripts;
    for (std::size_t at = 0;;) {
        const std::size_t open = dom.find("<script", at);
        const std::size_t open_end = open == std::string::npos ? open : dom.find('>', open);
        const std::size_t close =
            open_end == std::string::npos ? open_end : dom.find("</script>", open_end);
        if (close == std::string::npos) {
            without_scripts.append(dom, at);
            break;
        }
        without_scripts.append(dom, at, open_end + 1 - at);
        without_scripts.append("</script>");
        at = close + std::string_view("</script>").size();
    }
    std::string elements;
    for (std::size_t at = 0;;) {
        const std::size_t open = without_scripts.find("=\"", at);
        const std::size_t close =
            open == std::string::npos ? open : without_scripts.find('"', open + 2);
        if (close == std::string::npos) {
            elements.append(without_scripts, at);
            break;
        }
        elements.append(without_scripts, at, open - at);
        elements.append("=\"\"");
        at = close + 1;
    }
    return elements;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The paths of one lane's content: each one's data-i (its bars' tests) and d (its subpaths).
std::vector<std::pair<std::string, std::string>> lane_paths(const std::string& content) {
    std::vector<std::pair<std::string, std::string>> paths;
    const auto attribute = [&](std::size_t from, std::string_view name, std::size_t element_end) {
        const std::string start = " " + std::string(name) + "=\"";
        const std::size_t begin = content.find(start, from);
        if (begin == std::string::npos || begin > element_end) {
            return std::string();
        }
        const std::size_t value = begin + start.size();
        return content.substr(value, content.find('"', value) - value);
    };
    for (std::size_t at = content.find("<path class=\"o"); at != std::string::npos;
         at = content.find("<path class=\"o", at + 1)) {
        const std::size_t element_end = content.find('>', at);
        paths.emplace_back(attribute(at, "data-i", element_end), attribute(at, "d", element_end));
    }
    return paths;
}

// The timeline's bars: test index to the slot of the lane holding it. Each lane has a path per
// outcome, one subpath per bar, its data-i naming the bars' tests in order.
std::multimap<int, int> timeline_bars(const std::string& dom) {
    // Lanes and paths are read by hand: a lane's content, and a path's data with two threads,
    // are too long for the standard regex engine's recursion under the sanitizers.
    static const std::string lane_open = "<g class=\"lane\" data-slot=\"";
    std::multimap<int, int> bars;
    for (std::size_t at = dom.find(lane_open); at != std::string::npos;
         at = dom.find(lane_open, at)) {
        const std::size_t slot_begin = at + lane_open.size();
        const std::size_t content_begin = dom.find("\">", slot_begin);
        if (content_begin == std::string::npos) {
            break;
        }
        const std::string slot_text = dom.substr(slot_begin, content_begin - slot_begin);
        if (slot_text.empty() || slot_text.find_first_not_of("0123456789") != std::string::npos) {
            at = slot_begin;  // the page's script spells the element too
            continue;
        }
        const std::size_t content_end = dom.find("</g>", content_begin);
        if (content_end == std::string::npos) {
            ADD_FAILURE() << "a lane without its end";
            break;
        }
        const int slot = std::stoi(slot_text);
        const std::string content = dom.substr(content_begin + 2, content_end - content_begin - 2);
        for (const auto& [ids_text, data] : lane_paths(content)) {
            std::istringstream ids(ids_text);
            std::size_t count = 0;
            for (int id = 0; ids >> id; ++count) {
                bars.emplace(id, slot);
            }
            EXPECT_EQ(occurrences(data, "M"), count) << "one subpath per test";
        }
        at = content_end;
    }
    return bars;
}

// The static details of the named test: from its summary to the end of its element.
std::string details_of(const std::string& dom, const std::string& name) {
    const auto start = dom.find("<span class=\"name\">" + name + "</span></summary>");
    if (start == std::string::npos) {
        return "";
    }
    return dom.substr(start, dom.find("</details>", start) - start);
}

class HtmlReport : public ::testing::Test {
  protected:
    void SetUp() override {
        chromium_ = find_chromium();
        if (!chromium_) {
            GTEST_SKIP() << "chromium is not on PATH (scripts/install-deps --ci installs it)";
        }
        folder_ = fresh_folder();
    }

    // Runs an executable of the build with an HTML report file; returns its console.
    ProcessResult run(const std::string& executable, std::vector<std::string> args) {
        return run_executable(executable, std::move(args),
                              {"KESTRO_UNSTABLE_OPTIONS=1", "KESTRO_TEST_REPORT=html:" + page()});
    }

    std::string page() const { return (folder_ / "report.html").string(); }

    std::string load(const std::string& fragment = "") {
        const DumpedPage dumped = dump_dom(*chromium_, page(), fragment);
        EXPECT_TRUE(dumped.loaded) << dumped.messages;
        return dumped.dom;
    }

    std::optional<std::string> chromium_;
    std::filesystem::path folder_;
};

TEST_F(HtmlReport, ShuffledParallelRunShowsCountsFailuresTableAndOneBarPerTestOnItsLane) {
    const ProcessResult r =
        run("runner_fixture", {"-Z", "unstable-options", "--shuffle-seed=7", "--test-threads=4"});
    ASSERT_EQ(r.exit_status, 101) << r.err;
    const std::string dom = load();

    const Summary console = console_summary(r.out);
    ASSERT_FALSE(console.counts.empty()) << r.out;
    EXPECT_EQ(page_summary(dom).counts, console.counts);
    EXPECT_NE(dom.find("<span class=\"badge bad\">FAILED</span>"), std::string::npos);
    EXPECT_NE(dom.find("<dd id=\"seed\">7</dd>"), std::string::npos);
    EXPECT_NE(dom.find("<dt>threads</dt><dd id=\"slots\">4</dd>"), std::string::npos);
    EXPECT_NE(dom.find("--shuffle-seed=7 --test-threads=4</code>"), std::string::npos);

    const std::string failure = details_of(dom, "fail::assert_eq");
    EXPECT_NE(failure.find("about to fail"), std::string::npos) << failure;
    EXPECT_NE(failure.find("assertion `left == right` failed"), std::string::npos) << failure;
    EXPECT_NE(failure.find(" right: 3"), std::string::npos) << failure;

    const int reported = console.counts.at("passed") + console.counts.at("failed") +
                         console.counts.at("ignored") + console.counts.at("measured");
    const std::vector<TableRow> rows = table_rows(dom);
    ASSERT_EQ(static_cast<int>(rows.size()), reported);
    // Failures first.
    for (int i = 0; i < console.counts.at("failed"); ++i) {
        EXPECT_EQ(rows[i].outcome, 1) << rows[i].name;
    }
    const std::multimap<int, int> bars = timeline_bars(dom);
    EXPECT_EQ(static_cast<int>(bars.size()), reported);
    std::set<int> lanes;
    for (const TableRow& row : rows) {
        ASSERT_EQ(bars.count(row.index), 1U) << row.name;
        EXPECT_EQ(bars.find(row.index)->second, row.slot) << row.name;
        EXPECT_LT(row.slot, 4) << row.name;
        lanes.insert(row.slot);
    }
    EXPECT_GT(lanes.size(), 1U);
    EXPECT_EQ(occurrences(elements_of(dom), "<g class=\"\""), 4U);
}

TEST_F(HtmlReport, FragmentFiltersTheTableByOutcomeAndByText) {
    const ProcessResult r = run("runner_fixture", {"--test-threads=2"});
    ASSERT_EQ(r.exit_status, 101) << r.err;
    const Summary console = console_summary(r.out);
    const int total = console.counts.at("passed") + console.counts.at("failed") +
                      console.counts.at("ignored") + console.counts.at("measured");
    const struct {
        const char* fragment;
        int expected_rows;
        int outcome;       // every row's, or -1
        const char* part;  // in every row's name
    } cases[] = {
        {"outcome=1", console.counts.at("failed"), 1, ""},
        {"outcome=2", console.counts.at("ignored"), 2, ""},
        {"q=weird", 4, -1, "weird::"},
        {"q=PASS%3A%3A1&outcome=0", 100, 0, "pass::1"},
        {"q=no%20such%20test", 0, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fragment);
        const std::string dom = load(c.fragment);
        const std::vector<TableRow> rows = table_rows(dom);
        EXPECT_EQ(static_cast<int>(rows.size()), c.expected_rows);
        EXPECT_NE(dom.find("<span id=\"shown\">" + std::to_string(c.expected_rows) + " of " +
                           std::to_string(total) + " tests</span>"),
                  std::string::npos);
        for (const TableRow& row : rows) {
            EXPECT_TRUE(c.outcome < 0 || row.outcome == c.outcome) << row.name;
            EXPECT_NE(row.name.find(c.part), std::string::npos) << row.name;
        }
        // The timeline always shows the whole run.
        EXPECT_EQ(static_cast<int>(timeline_bars(dom).size()), total);
    }
}

TEST_F(HtmlReport, HostileNamesAndOutputStayTextAndRunNoScript) {
    const ProcessResult r =
        run("html_fixture", {"--skip", "wait::", "--show-output", "--test-threads=4"});
    ASSERT_EQ(r.exit_status, 101) << r.err;
    const std::string dom = load();
    const std::string elements = elements_of(dom);
    EXPECT_EQ(occurrences(elements, "data-injected="), 0U);
    EXPECT_EQ(occurrences(elements, "<script"), 2U);  // the data blob and the page's own script
    EXPECT_EQ(occurrences(elements, "<img"), 0U);
    EXPECT_EQ(occurrences(elements, "<svg"), 1U);  // the timeline
    EXPECT_EQ(occurrences(elements, "<b>bold"), 0U);
    EXPECT_EQ(dom.find('\x1b'), std::string::npos);

    const std::string failure = details_of(dom, "hostile::output_and_fails");
    EXPECT_NE(failure.find("hostile message &lt;/script&gt;&lt;b&gt;bold&lt;/b&gt;"),
              std::string::npos)
        << failure;
    EXPECT_NE(failure.find("&lt;/script&gt;&lt;script&gt;document.documentElement"),
              std::string::npos);
    EXPECT_NE(failure.find("red text and bad bytes \xEF\xBF\xBD\xEF\xBF\xBD end"),
              std::string::npos)
        << failure;
    // A passing test's output is there too, since the run showed it.
    EXPECT_NE(details_of(dom, "hostile::output_and_passes").find("red text"), std::string::npos);

    bool script_name = false;
    bool bytes_name = false;
    for (const TableRow& row : table_rows(dom)) {
        script_name |= row.name.starts_with("hostile::&lt;/script&gt;&lt;script&gt;document.");
        bytes_name |= row.name == "hostile::bad \xEF\xBF\xBD bytes and bold";
    }
    EXPECT_TRUE(script_name);
    EXPECT_TRUE(bytes_name);
    EXPECT_EQ(page_summary(dom).counts, console_summary(r.out).counts);
}

TEST_F(HtmlReport, BenchmarksAreABarChartOfTheirTimePerIteration) {
    const ProcessResult r = run("runner_fixture", {"--bench"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string dom = load();
    EXPECT_EQ(page_summary(dom).counts.at("measured"), 2);
    const auto chart = dom.find("<section id=\"benchmarks\">");
    ASSERT_NE(chart, std::string::npos);
    static const std::regex bar(
        R"(<div class="brow"><span class="bname">([^<]+)</span><span class="btrack"><span )"
        R"(class="bbar" style="width:\d+\.\d\d%"></span>.*? ns/iter \(\+/- [\d,.]+\)[^<]*</span>)");
    std::vector<std::string> names;
    const std::string section = dom.substr(chart, dom.find("</section>", chart) - chart);
    for (std::sregex_iterator it(section.begin(), section.end(), bar), end; it != end; ++it) {
        names.push_back((*it)[1]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"bench::a_long_benchmark_name", "bench::short"}));
}

TEST_F(HtmlReport, InterruptedRunIsFinishedWithTheRunningTestFailed) {
    const ProcessResult r =
        interrupt_when("html_fixture", {"--test-threads=1", "sleep::a", "wait::"},
                       {"KESTRO_TEST_REPORT=html:" + page()},
                       {"test sleep::a ... ok\n", "test wait::interrupted ... "}, SIGTERM);
    EXPECT_EQ(r.signal, SIGTERM);
    const std::string dom = load();
    EXPECT_EQ(
        page_summary(dom).counts,
        (std::map<std::string, int>{
            {"passed", 1}, {"failed", 1}, {"ignored", 0}, {"measured", 0}, {"filtered", 11}}));
    const std::string failure = details_of(dom, "wait::interrupted");
    EXPECT_NE(failure.find("the run was interrupted by SIGTERM while this test was running"),
              std::string::npos)
        << failure;
    EXPECT_EQ(timeline_bars(dom).size(), 2U);
}

// A crash of the run still leaves a page that loads: the tests that ended, the crashing test
// failed with the crash text and its output, and the crash itself.
TEST_F(HtmlReport, CrashedRunShowsTheEndedTestsAndTheCrash) {
    const struct {
        const char* kind;
        int signal;
        const char* text;
    } cases[] = {
        {"abort", SIGABRT, "crashed: signal 6 (SIGABRT)"},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers take SIGSEGV themselves.
        {"segv", SIGSEGV, "crashed: signal 11 (SIGSEGV) at address 0x0"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const ProcessResult r = run_executable(
            "crashing_run_fixture", {"--test-threads", "1"},
            {std::string("CRASH_BED_KIND=") + c.kind, "KESTRO_TEST_REPORT=html:" + page()});
        EXPECT_EQ(r.signal, c.signal) << r.err;
        const std::string dom = load();
        EXPECT_EQ(
            page_summary(dom).counts,
            (std::map<std::string, int>{
                {"passed", 1}, {"failed", 2}, {"ignored", 1}, {"measured", 0}, {"filtered", 0}}));
        std::vector<std::string> names;
        for (const TableRow& row : table_rows(dom)) {
            names.push_back(row.name + " " + std::to_string(row.outcome));
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a::passes 0", "b::fails 1", "c::ignored 2",
                                                   "d::crashes 1"}));
        const std::string crashed = details_of(dom, "d::crashes");
        EXPECT_NE(crashed.find(c.text), std::string::npos) << crashed;
        EXPECT_NE(crashed.find("before the crash &lt;&amp;&gt;"), std::string::npos) << crashed;
        EXPECT_NE(details_of(dom, "b::fails").find("failing &lt;output&gt;"), std::string::npos);
        EXPECT_NE(dom.find("id=\"crashed\""), std::string::npos);
    }
}

}  // namespace
}  // namespace kestro::testing
