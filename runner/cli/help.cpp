// The help text: the usage line, one row per listed option, and the closing prose.
#include <algorithm>
#include <string>
#include <vector>

#include "runner/cli/option_text.hpp"
#include "runner/cli/options.hpp"

namespace kestro::runner {
namespace {

// Zero-based column where every description line starts. A left part of 23 characters still fits
// with one space after it; from 24 on, option_row puts the description on the next line.
constexpr std::size_t description_column = 24;
// Counted in bytes, without the indent, so a filled help line ends by column 78. It limits only
// the joining of words: a single longer word is kept whole and overruns it.
constexpr std::size_t description_width = 54;

// Printed exactly as it stands, because only option descriptions go through the filling code. Line
// breaks and alignment here have to be kept by hand, and the final newline ends the whole help
// text.
constexpr std::string_view closing_prose =
    R"(The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order. Pass the generated "shuffle seed" to
--shuffle-seed to run the tests in the same order again. Note that
--shuffle and --shuffle-seed do not affect whether the tests are run in
parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag to a value other than "0".
Logging is not captured by default.

Test Attributes:

    `KESTRO_TEST(name)`              - declares a test to be run; the test
                                       function takes no arguments.
    `KESTRO_BENCH(name)`             - declares a benchmark to be run; the
                                       function takes one argument, the
                                       benchmark handle
                                       `kestro::runner::Bencher& bencher`.
    `KESTRO_SHOULD_PANIC("message")` - on a test: it passes only if its code
                                       panics (an assertion failure or an
                                       explicit panic). The message may be
                                       left out; when given, the panic
                                       message must contain it.
    `KESTRO_IGNORE`                  - on a test: the test is ignored during
                                       normal runs. Run with --ignored or
                                       --include-ignored to run these tests.
)";

// Compares against a fixed set, so the result depends neither on the locale nor on whether char is
// signed.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Returns a view into the caller's text, which must outlive it. Text made of whitespace alone
// comes back empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits on runs of whitespace. The words are views into `line` and hold no copies, so they are
// valid only as long as its characters are.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_space(line[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < line.size() && !is_space(line[at])) {
            ++at;
        }
        // Trailing whitespace brings the scan to the end with `start` equal to `at`; without this
        // test an empty word would be added.
        if (at > start) {
            words.push_back(line.substr(start, at - start));
        }
    }
    return words;
}

// Each stored line is filled on its own, so the description's own line breaks survive while
// its indentation and blank lines do not.
std::vector<std::string> description_lines(std::string_view description) {
    std::vector<std::string> lines;
    std::string_view rest = trim(description);
    while (true) {
        const auto end = rest.find('\n');
        std::string current;
        // On the last stored line `end` is npos, and substr then takes all that is left.
        for (const std::string_view word : words_of(rest.substr(0, end))) {
            if (current.empty()) {
                // The first word is taken without a width test, so an overlong word gets a line of
                // its own and no empty line is pushed before it.
                current = word;
            } else if (current.size() + 1 + word.size() <= description_width) {
                // The 1 in the test is the joining space: after 48 bytes a word of 5 still fits
                // (48 + 1 + 5 = 54), while a word of 6 starts a new line.
                current.append(" ").append(word);
            } else {
                lines.push_back(std::move(current));
                current = word;
            }
        }
        // A blank stored line yields no words and leaves `current` empty, which is how blank lines
        // drop out.
        if (!current.empty()) {
            lines.push_back(std::move(current));
        }
        // Tested after the filling, so that the last stored line, which has no newline behind it,
        // is still output.
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// The short-name column exists only when some listed entry has a short name.
std::string option_row(const OptionSpec& option, bool short_column) {
    std::string row = "    ";
    if (option.short_name != '\0') {
        row.append("-").push_back(option.short_name);
        row.append(option.long_name.empty() ? " " : ", ");
    } else if (short_column) {
        // Four spaces stand in for "-x, ", so long names line up whether or not their entry has a
        // short name.
        row.append("    ");
    }
    if (!option.long_name.empty()) {
        row.append("--").append(option.long_name).append(" ");
    }
    if (option.kind != OptionKind::Flag) {
        row.append(option.hint);
    }
    // The left part normally ends in a space already. A flag with a short name and a 5-letter long
    // name takes 4 + 4 + 2 + 5 + 1 = 16 characters and gets 8 more; with a 13-letter long name it
    // reaches 24 and the description moves down.
    if (row.size() >= description_column) {
        row.append("\n").append(description_column, ' ');
    } else {
        row.append(description_column - row.size(), ' ');
    }
    const std::string continuation = "\n" + std::string(description_column, ' ');
    bool first = true;
    // The row already stands at the description column, so the first line is appended directly and
    // only later ones need the break and indent. An empty description adds nothing.
    for (const std::string& line : description_lines(option.description)) {
        if (!first) {
            row.append(continuation);
        }
        row.append(line);
        first = false;
    }
    row.append("\n");
    return row;
}

}  // namespace

std::string help_text(std::string_view program_path) {
    std::string text = fill("Usage: {} [OPTIONS] [FILTERS...]\n\nOptions:\n", program_path);
    const auto listed = listed_options();
    // Decided over the whole list before any row is built, since every row must use the same
    // layout.
    const bool short_column = std::ranges::any_of(
        listed, [](const OptionSpec& option) { return option.short_name != '\0'; });
    for (const OptionSpec& option : listed) {
        text.append(option_row(option, short_column));
    }
    // The last row ends with its own newline, so these two leave two blank lines before the prose.
    text.append("\n\n").append(closing_prose);
    return text;
}

}  // namespace kestro::runner
