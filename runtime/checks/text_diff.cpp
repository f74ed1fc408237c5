// The line diff that a failed comparison of two texts of several lines shows: the longest common
// subsequence of lines, each line quoted so that trailing spaces and control characters show,
// unchanged runs shortened to two lines of context around each change.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/checks.hpp"

namespace kestro::runtime::detail {
namespace {

// Beyond this many cells in the table, the texts are shown without a diff.
constexpr std::size_t max_table_cells = 4'000'000;
constexpr std::size_t context_lines = 2;

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

struct DiffLine {
    char mark;  // ' ', '-' or '+'
    std::string_view text;
};

std::vector<DiffLine> diff_lines(const std::vector<std::string_view>& left,
                                 const std::vector<std::string_view>& right) {
    const std::size_t n = left.size();
    const std::size_t m = right.size();
    // common[i][j]: the length of the longest common subsequence of left[i..] and right[j..].
    std::vector<std::size_t> common((n + 1) * (m + 1), 0);
    auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            common[at(i, j)] = left[i] == right[j]
                                   ? common[at(i + 1, j + 1)] + 1
                                   : std::max(common[at(i + 1, j)], common[at(i, j + 1)]);
        }
    }
    std::vector<DiffLine> lines;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && left[i] == right[j]) {
            lines.push_back({' ', left[i++]});
            ++j;
        } else if (i < n && (j == m || common[at(i + 1, j)] >= common[at(i, j + 1)])) {
            lines.push_back({'-', left[i++]});  // removals first, then additions
        } else {
            lines.push_back({'+', right[j++]});
        }
    }
    return lines;
}

}  // namespace

std::string text_diff(std::string_view left, std::string_view right) {
    if (left == right ||
        (left.find('\n') == std::string_view::npos && right.find('\n') == std::string_view::npos)) {
        return {};
    }
    const std::vector<std::string_view> left_lines = split_lines(left);
    const std::vector<std::string_view> right_lines = split_lines(right);
    if ((left_lines.size() + 1) * (right_lines.size() + 1) > max_table_cells) {
        return "\n (too many lines to show a diff)";
    }
    const std::vector<DiffLine> lines = diff_lines(left_lines, right_lines);
    // A line is shown when a change lies within context_lines of it.
    std::vector<bool> shown(lines.size(), false);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].mark != ' ') {
            const std::size_t first = k >= context_lines ? k - context_lines : 0;
            const std::size_t last = std::min(lines.size() - 1, k + context_lines);
            std::fill(shown.begin() + static_cast<std::ptrdiff_t>(first),
                      shown.begin() + static_cast<std::ptrdiff_t>(last) + 1, true);
        }
    }
    std::string text = "\n diff (- left, + right):";
    std::size_t hidden = 0;
    auto flush_hidden = [&] {
        if (hidden != 0) {
            text += "\n   ... " + std::to_string(hidden) + (hidden == 1 ? " line" : " lines");
            hidden = 0;
        }
    };
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!shown[k]) {
            ++hidden;
            continue;
        }
        flush_hidden();
        text += "\n ";
        text += lines[k].mark;
        text += ' ';
        text += show_value(lines[k].text);
    }
    flush_hidden();
    return text;
}

}  // namespace kestro::runtime::detail
