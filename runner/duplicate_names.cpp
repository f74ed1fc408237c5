/*
 * Finds a test name used more than once in the table and builds the message that lists each
 * declaration holding it. The search stops at the first such name, so further duplicates show up
 * only once that one is resolved.
 */
#include "runner/duplicate_names.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

namespace kestro::runner {
namespace {

// Expects at least 2: a count of 2 picks index 0 and 9 picks index 7, while 10 gives 8, past the
// array, and is written in digits.
std::string count_word(std::size_t count) {
    constexpr const char* words[] = {"two", "three", "four",  "five",
                                     "six", "seven", "eight", "nine"};
    return count - 2 < std::size(words) ? words[count - 2] : std::to_string(count);
}

std::string position_text(const TestCase& test) {
    if (test.source_path.empty()) {
        return "(no source position)";
    }
    return test.source_path + ":" + std::to_string(test.start_line) + ":" +
           std::to_string(test.start_col);
}

}  // namespace

std::optional<DuplicateName> find_duplicate_name(std::span<const TestCase> table) {
    const auto same_name = [](const TestCase& a, const TestCase& b) {
        return a.name.text == b.name.text;
    };
    // Compares neighbours only, so the table must be sorted by name; equal names lying apart would
    // be missed.
    const auto first = std::adjacent_find(table.begin(), table.end(), same_name);
    if (first == table.end()) {
        return std::nullopt;
    }
    auto last = first + 1;
    while (last != table.end() && same_name(*first, *last)) {
        ++last;
    }
    // In the order of their positions: the sort by name leaves the order of equal names open.
    std::vector<const TestCase*> twins;
    for (auto it = first; it != last; ++it) {
        twins.push_back(&*it);
    }
    // Sorts pointers because the table is read-only; the message then lists the declarations in a
    // steady order, and the front one supplies the returned location.
    std::sort(twins.begin(), twins.end(), [](const TestCase* a, const TestCase* b) {
        return std::tie(a->source_path, a->start_line, a->start_col) <
               std::tie(b->source_path, b->start_line, b->start_col);
    });
    std::string message =
        count_word(twins.size()) + " test cases are named " + first->name.text + ":\n";
    for (const TestCase* twin : twins) {
        message += "  " + position_text(*twin) + "\n";
    }
    message +=
        "a test's name is the path of its namespace below the outermost one, then its "
        "identifier: rename one of them, or declare it in another namespace";
    return DuplicateName{std::move(message), twins.front()->location};
}

}  // namespace kestro::runner
