// Which formatter a run or a listing gets, and with which parameters.
#include <algorithm>

#include "runner/formats/html.hpp"
#include "runner/formats/json.hpp"
#include "runner/formats/junit.hpp"
#include "runner/formats/pretty.hpp"
#include "runner/formats/terse.hpp"
#include "runner/report/report.hpp"

namespace kestro::runner {

std::unique_ptr<ReportFormatter> make_run_formatter(const RunOptions& options, ConsoleOutput out,
                                                    std::size_t name_width) {
    switch (options.report_format) {
        case ReportFormat::Pretty:
            return std::make_unique<PrettyReport>(std::move(out), wants_color(options), name_width,
                                                  effective_thread_count(options) > 1,
                                                  options.timing);
        case ReportFormat::Terse:
            return std::make_unique<TerseReport>(std::move(out), wants_color(options), name_width,
                                                 effective_thread_count(options) > 1);
        case ReportFormat::Json:
            return std::make_unique<JsonReport>(std::move(out));
        case ReportFormat::Junit:
            return std::make_unique<JunitReport>(std::move(out));
        case ReportFormat::Html:
            return std::make_unique<HtmlReport>(std::move(out), html_run_info(options));
    }
    return nullptr;
}

// Listings are never coloured or padded; "junit" (and "html", which only a report file of a run
// has) lists like "pretty".
std::unique_ptr<ReportFormatter> make_list_formatter(const RunOptions& options, ConsoleOutput out) {
    switch (options.report_format) {
        case ReportFormat::Pretty:
        case ReportFormat::Junit:
        case ReportFormat::Html:
            return std::make_unique<PrettyReport>(std::move(out), false, 0, false, std::nullopt);
        case ReportFormat::Terse:
            return std::make_unique<TerseReport>(std::move(out), false, 0, false);
        case ReportFormat::Json:
            return std::make_unique<JsonReport>(std::move(out));
    }
    return nullptr;
}

std::size_t name_width(std::span<const TestCase> tests) {
    std::size_t width = 0;
    for (const TestCase& test_case : tests) {
        if (test_case.function.kind == TestFunction::Kind::Benchmark) {
            width = std::max(width, test_case.name.text.size());
        }
    }
    return width;
}

}  // namespace kestro::runner
