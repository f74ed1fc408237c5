// The report formats, one entry each. The command line (--format), the CI settings
// (KESTRO_TEST_REPORT) and the drivers (the formatter of a run, a listing or a report file) all
// read this table; a new format is one entry in formatter_table.cpp, one ReportFormat
// enumerator, and its own files under runner/formats.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runner/cli/options.hpp"

namespace kestro::runner {

class ConsoleOutput;
class ReportFormatter;

struct FormatEntry {
    std::string_view name;  // as --format and KESTRO_TEST_REPORT spell it
    ReportFormat kind;
    // The formatter of a run, on the console or into a report file.
    std::unique_ptr<ReportFormatter> (*make_run)(const RunOptions& options, ConsoleOutput out,
                                                 std::size_t name_width);
    // The formatter of a listing; listings are never coloured or padded.
    std::unique_ptr<ReportFormatter> (*make_list)(const RunOptions& options, ConsoleOutput out);
    bool command_line;  // --format accepts it
    bool report_file;   // KESTRO_TEST_REPORT accepts it
    bool unstable;      // --format takes it only with -Z unstable-options
};

// In the order the help text and the --format refusal name them.
std::span<const FormatEntry> format_table();

const FormatEntry& format_entry(ReportFormat kind);
// The entry --format accepts under this name, if any.
const FormatEntry* command_line_format(std::string_view name);
// The entry KESTRO_TEST_REPORT accepts under this name, if any.
const FormatEntry* report_file_format(std::string_view name);

// The names of the entries `--format` accepts: "pretty, terse, json or junit".
std::string command_line_format_names();
// The names of the report-file formats, the one XML_OUTPUT_FILE writes (junit) first and the
// others in table order, the last two joined by `last_separator`: "junit or json".
std::string report_file_format_names(std::string_view last_separator);
// Where `kind` stands in that order.
std::size_t report_file_rank(ReportFormat kind);

}  // namespace kestro::runner
