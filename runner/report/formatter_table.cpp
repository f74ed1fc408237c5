// The table of report formats, and which formatter a run or a listing gets with which
// parameters.
#include "runner/report/formatter_table.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "runner/formats/html.hpp"
#include "runner/formats/json.hpp"
#include "runner/formats/junit.hpp"
#include "runner/formats/pretty.hpp"
#include "runner/formats/terse.hpp"
#include "runner/report/report.hpp"

namespace kestro::runner {

namespace {

// Small factory functions adapt the formatters' constructors to the two signatures a FormatEntry
// holds, and one constant array ties them to names, kinds and flags. Lookups scan that array by
// kind or by name. The name lists are built from the same flags the lookups test, so the names
// offered and the names accepted cannot drift apart. A run or a listing finds its entry by
// options.report_format and moves the output channel into the formatter that the entry makes.
std::unique_ptr<ReportFormatter> run_pretty(const RunOptions& options, ConsoleOutput out,
                                            std::size_t name_width) {
    // The fourth argument is whether the run uses more than one thread: 1 gives false, 2 or more
    // gives true.
    return std::make_unique<PrettyReport>(std::move(out), wants_color(options), name_width,
                                          effective_thread_count(options) > 1, options.timing);
}

std::unique_ptr<ReportFormatter> list_pretty(const RunOptions&, ConsoleOutput out) {
    // A listing stays uncoloured even when the options ask for colour, since they are not read
    // here; width 0 means no padding.
    return std::make_unique<PrettyReport>(std::move(out), false, 0, false, std::nullopt);
}

std::unique_ptr<ReportFormatter> run_terse(const RunOptions& options, ConsoleOutput out,
                                           std::size_t name_width) {
    return std::make_unique<TerseReport>(std::move(out), wants_color(options), name_width,
                                         effective_thread_count(options) > 1);
}

std::unique_ptr<ReportFormatter> list_terse(const RunOptions&, ConsoleOutput out) {
    return std::make_unique<TerseReport>(std::move(out), false, 0, false);
}

// The unnamed parameters are there only to match the type of make_run: neither the options nor the
// name width changes this format.
std::unique_ptr<ReportFormatter> run_json(const RunOptions&, ConsoleOutput out, std::size_t) {
    return std::make_unique<JsonReport>(std::move(out));
}

std::unique_ptr<ReportFormatter> list_json(const RunOptions&, ConsoleOutput out) {
    return std::make_unique<JsonReport>(std::move(out));
}

std::unique_ptr<ReportFormatter> run_junit(const RunOptions&, ConsoleOutput out, std::size_t) {
    return std::make_unique<JunitReport>(std::move(out));
}

std::unique_ptr<ReportFormatter> run_html(const RunOptions& options, ConsoleOutput out,
                                          std::size_t) {
    // The formatter's later calls carry no RunOptions, so what it needs from them is taken now.
    return std::make_unique<HtmlReport>(std::move(out), html_run_info(options));
}

// Name, kind, run, list, command line, report file, unstable. "junit" lists like "pretty"; "html"
// is a report file's format only, whose listing is never asked for.
constexpr std::array formats{
    FormatEntry{"pretty", ReportFormat::Pretty, run_pretty, list_pretty, true, false, false},
    FormatEntry{"terse", ReportFormat::Terse, run_terse, list_terse, true, false, false},
    FormatEntry{"json", ReportFormat::Json, run_json, list_json, true, true, true},
    FormatEntry{"junit", ReportFormat::Junit, run_junit, list_pretty, true, true, true},
    FormatEntry{"html", ReportFormat::Html, run_html, list_pretty, false, true, false},
};

// "a", "a or b", "a, b or c".
std::string joined(const std::vector<std::string_view>& names, std::string_view last_separator) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) {
            // With three names, i = 1 adds a comma and i = 2, the last, adds the separator word
            // between spaces; with two names only the word is used. No names give an empty string.
            text += i + 1 == names.size() ? " " + std::string(last_separator) + " " : ", ";
        }
        text += names[i];
    }
    return text;
}

std::vector<std::string_view> report_file_names() {
    std::vector<const FormatEntry*> entries;
    for (const FormatEntry& entry : formats) {
        if (entry.report_file) {
            entries.push_back(&entry);
        }
    }
    // The partition must be stable: json, junit, html becomes junit, json, html, while an unstable
    // one could also swap json and html. Pointers are reordered because the table itself is
    // constant.
    std::ranges::stable_partition(
        entries, [](const FormatEntry* entry) { return entry->kind == ReportFormat::Junit; });
    std::vector<std::string_view> names;
    for (const FormatEntry* entry : entries) {
        names.push_back(entry->name);
    }
    return names;
}

}  // namespace

std::span<const FormatEntry> format_table() {
    return formats;
}

const FormatEntry& format_entry(ReportFormat kind) {
    // The result is dereferenced without a check, so each ReportFormat enumerator passed here must
    // have an entry in the table.
    return *std::ranges::find(formats, kind, &FormatEntry::kind);
}

const FormatEntry* command_line_format(std::string_view name) {
    const auto found = std::ranges::find_if(formats, [&](const FormatEntry& entry) {
        return entry.command_line && entry.name == name;
    });
    // The pointer leads into the static table, so it stays valid and the caller must not delete
    // it. "html" gives null here although the table has it.
    return found == formats.end() ? nullptr : &*found;
}

const FormatEntry* report_file_format(std::string_view name) {
    const auto found = std::ranges::find_if(
        formats, [&](const FormatEntry& entry) { return entry.report_file && entry.name == name; });
    // "pretty" and "terse" give null here, as their report_file flag is false.
    return found == formats.end() ? nullptr : &*found;
}

std::string command_line_format_names() {
    std::vector<std::string_view> names;
    for (const FormatEntry& entry : formats) {
        if (entry.command_line) {
            names.push_back(entry.name);
        }
    }
    return joined(names, "or");
}

std::string report_file_format_names(std::string_view last_separator) {
    return joined(report_file_names(), last_separator);
}

std::size_t report_file_rank(ReportFormat kind) {
    // Junit ranks 0, json 1 and html 2. A kind that cannot be a report file, such as Pretty, is
    // not found and gets 3, the length of the list.
    const std::vector<std::string_view> names = report_file_names();
    return static_cast<std::size_t>(std::ranges::find(names, format_entry(kind).name) -
                                    names.begin());
}

std::unique_ptr<ReportFormatter> make_run_formatter(const RunOptions& options, ConsoleOutput out,
                                                    std::size_t name_width) {
    return format_entry(options.report_format).make_run(options, std::move(out), name_width);
}

std::unique_ptr<ReportFormatter> make_list_formatter(const RunOptions& options, ConsoleOutput out) {
    return format_entry(options.report_format).make_list(options, std::move(out));
}

std::size_t name_width(std::span<const TestCase> tests) {
    std::size_t width = 0;
    for (const TestCase& test_case : tests) {
        // Other test cases do not widen the column: a 40-byte test name beside a 12-byte benchmark
        // name gives 12.
        if (test_case.function.kind == TestFunction::Kind::Benchmark) {
            width = std::max(width, test_case.name.text.size());
        }
    }
    return width;
}

}  // namespace kestro::runner
