/*
 * Builds the text of a test run's console lines as whole strings and hands them to the
 * ConsoleOutput it is given, keeping no state between calls. Each function returns the status of
 * its emits, and those that emit more than once stop at the first failure, so earlier text stays
 * out and the rest is dropped. A test's name line is left open after "... " so that more can
 * follow on it; the other functions end their text with a line feed.
 */
#include "runner/formats/console_text.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/io/utf8.hpp"

namespace kestro::runner::console_text {

runtime::IoStatus write_test_name(ConsoleOutput& out, const TestCase& test_case,
                                  std::size_t name_width) {
    std::string name = test_case.name.text;
    // The size test also guards the unsigned subtraction, which would wrap to a huge count for a
    // name longer than the width. Sizes are in bytes: 5 bytes at width 8 get three spaces.
    if (test_case.name.alignment == NameAlignment::PadRight && name.size() < name_width) {
        name.append(name_width - name.size(), ' ');
    }
    if (const auto label = mode_label(test_case)) {
        return out.emit_text("test " + name + " - " + std::string(*label) + " ... ");
    }
    return out.emit_text("test " + name + " ... ");
}

runtime::IoStatus write_run_start(ConsoleOutput& out, std::size_t count,
                                  std::optional<std::uint64_t> shuffle_seed) {
    std::string line = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
    // Asks whether a seed is present, not what it is, so a seed of 0 is still printed.
    if (shuffle_seed) {
        line += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    }
    return out.emit_text(line + "\n");
}

runtime::IoStatus write_running_long(ConsoleOutput& out, const TestCase& test_case) {
    return out.emit_text("test " + test_case.name.text + " has been running for over 60 seconds\n");
}

runtime::IoStatus write_result_section(ConsoleOutput& out, std::string_view title,
                                       std::span<const TallyEntry> entries) {
    const std::string heading = "\n" + std::string(title) + ":\n";
    if (auto status = out.emit_text(heading); !status) {
        return status;
    }
    // Views into the entries' own strings, so sorting copies no text. The output blocks keep the
    // order of `entries`; just the names are sorted.
    std::vector<std::string_view> names;
    std::string block;
    for (const TallyEntry& entry : entries) {
        names.push_back(entry.test_case.name.text);
        if (!entry.output.empty()) {
            block += "---- " + entry.test_case.name.text + " stdout ----\n";
            block += runtime::utf8_lossy(entry.output);
            block += "\n";
        }
    }
    // When no entry has output, both emits are skipped and the two headings follow each other
    // directly.
    if (!block.empty()) {
        if (auto status = out.emit_text("\n"); !status) {
            return status;
        }
        if (auto status = out.emit_text(block); !status) {
            return status;
        }
    }
    std::string listing = heading;
    // string_view compares as unsigned bytes (char_traits<char>), which is the order wanted.
    std::ranges::stable_sort(names);
    for (const std::string_view name : names) {
        listing += "    ";
        listing += name;
        listing += "\n";
    }
    return out.emit_text(listing);
}

runtime::IoStatus write_summary(ConsoleOutput& out, const RunTally& tally, bool color) {
    if (auto status = out.emit_text("\ntest result: "); !status) {
        return status;
    }
    // The failed count alone decides, so a run of 0 tests is "ok". The word has an emit of its own
    // because it is the one coloured part of the line.
    const runtime::IoStatus word = tally.failed == 0
                                       ? out.emit_colored("ok", Color::Green, color)
                                       : out.emit_colored("FAILED", Color::Red, color);
    if (!word) {
        return word;
    }
    std::string counts = ". " + std::to_string(tally.passed) + " passed; " +
                         std::to_string(tally.failed) + " failed; " +
                         std::to_string(tally.ignored) + " ignored; " +
                         std::to_string(tally.measured) + " measured; " +
                         std::to_string(tally.filtered_out) + " filtered out";
    if (tally.elapsed) {
        counts += "; finished in " + format_seconds(*tally.elapsed, 2);
    }
    counts += "\n\n";
    return out.emit_text(counts);
}

runtime::IoStatus write_discovered(ConsoleOutput& out, const TestCase& test_case,
                                   std::string_view kind_word) {
    return out.emit_text(test_case.name.text + ": " + std::string(kind_word) + "\n");
}

}  // namespace kestro::runner::console_text
