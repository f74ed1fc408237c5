// The table of report formats: what the command line, the CI settings and the drivers read.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "runner/report/formatter_table.hpp"
#include "runner/report/report.hpp"

namespace kestro::runner {
namespace {

TEST(FormatTable, NamesAndKindsAreUniqueAndEveryKindHasItsEntry) {
    std::set<std::string_view> names;
    std::set<ReportFormat> kinds;
    for (const FormatEntry& entry : format_table()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        EXPECT_TRUE(kinds.insert(entry.kind).second) << entry.name;
        EXPECT_EQ(&format_entry(entry.kind), &entry) << entry.name;
        EXPECT_NE(entry.make_run, nullptr) << entry.name;
    }
    for (const ReportFormat kind : {ReportFormat::Pretty, ReportFormat::Terse, ReportFormat::Json,
                                    ReportFormat::Junit, ReportFormat::Html}) {
        EXPECT_TRUE(kinds.contains(kind));
    }
}

TEST(FormatTable, LookupsByNameKeepToTheirPlace) {
    for (const FormatEntry& entry : format_table()) {
        EXPECT_EQ(command_line_format(entry.name), entry.command_line ? &entry : nullptr);
        EXPECT_EQ(report_file_format(entry.name), entry.report_file ? &entry : nullptr);
        // A format the command line takes can list.
        EXPECT_TRUE(!entry.command_line || entry.make_list != nullptr) << entry.name;
    }
    EXPECT_EQ(command_line_format("JSON"), nullptr);
    EXPECT_EQ(report_file_format("pretty"), nullptr);
    // A page is a file's format only: --format keeps its values and its refusal text.
    EXPECT_EQ(command_line_format("html"), nullptr);
    EXPECT_NE(report_file_format("html"), nullptr);
}

TEST(FormatTable, NameListsOfTheMessages) {
    EXPECT_EQ(command_line_format_names(), "pretty, terse, json or junit");
    EXPECT_EQ(report_file_format_names("or"), "junit, json or html");
    EXPECT_LT(report_file_rank(ReportFormat::Junit), report_file_rank(ReportFormat::Json));
}

}  // namespace
}  // namespace kestro::runner
