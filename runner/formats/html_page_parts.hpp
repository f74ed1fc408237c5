// The fixed parts of the HTML report's page, shared by the page of a finished run and the one a
// crash writes.
#pragma once

#include <string_view>

namespace kestro::runner::html_part {

inline constexpr std::string_view head =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    // Nothing outside the page may load: no network, whatever a test printed.
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"
    "<title>";
inline constexpr std::string_view title_end = " · kestro test report</title><style>";
// Without the script, the sections it draws would stay empty.
inline constexpr std::string_view style_end =
    "</style><noscript><style>.scripted{display:none}</style></noscript></head>\n<body>\n";
inline constexpr std::string_view main_start =
    "<noscript><p class=\"note\">The timeline and the table of every test are drawn by "
    "the page's script; the summary, the failures, the output and the benchmarks are "
    "shown without it.</p></noscript>\n<main>\n";
inline constexpr std::string_view scripted_sections =
    "<section id=\"timeline-section\" class=\"scripted\"><h2>Timeline</h2>"
    "<p class=\"hint\" id=\"timeline-note\"></p><div id=\"timeline\"></div></section>\n"
    "<section id=\"tests\" class=\"scripted\"><h2>Tests</h2><div class=\"controls\">"
    "<input id=\"filter\" type=\"search\" placeholder=\"filter by name\" "
    "aria-label=\"filter by name\"><select id=\"outcome\" aria-label=\"outcome\">"
    "<option value=\"\">all outcomes</option><option value=\"1\">failed</option>"
    "<option value=\"0\">passed</option><option value=\"2\">ignored</option>"
    "<option value=\"3\">measured</option></select><span id=\"shown\"></span></div>"
    "<div id=\"table\"></div></section>\n";
inline constexpr std::string_view main_end = "</main>\n<div id=\"tip\" hidden></div>\n";
inline constexpr std::string_view blob_start =
    "<script type=\"application/json\" id=\"kestro-data\">{\"wall\":";
inline constexpr std::string_view blob_end = "]}</script>\n";
inline constexpr std::string_view script_start = "<script>";
inline constexpr std::string_view page_end = "</script>\n</body></html>\n";

}  // namespace kestro::runner::html_part
