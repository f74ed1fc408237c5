// The pieces of text the pretty and terse formats share: the test-name text, the run-start and
// timeout lines, result sections, the summary line and the listing lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runner/report/report.hpp"

namespace kestro::runner::console_text {

// "test {name} ... " or "test {name} - {label} ... ", the name padded to `name_width` when the
// test case is aligned PadRight.
runtime::IoStatus write_test_name(ConsoleOutput& out, const TestCase& test_case,
                                  std::size_t name_width);

// "\nrunning {} test(s)[ (shuffle seed: {})]\n"
runtime::IoStatus write_run_start(ConsoleOutput& out, std::size_t count,
                                  std::optional<std::uint64_t> shuffle_seed);

runtime::IoStatus write_running_long(ConsoleOutput& out, const TestCase& test_case);

// The title, the output blocks of the entries with output, the title again, the sorted names.
runtime::IoStatus write_result_section(ConsoleOutput& out, std::string_view title,
                                       std::span<const TallyEntry> entries);

// "\ntest result: ok. 1 passed; ...; finished in 0.00s\n\n"
runtime::IoStatus write_summary(ConsoleOutput& out, const RunTally& tally, bool color);

// "{name}: {kind word}\n"
runtime::IoStatus write_discovered(ConsoleOutput& out, const TestCase& test_case,
                                   std::string_view kind_word);

}  // namespace kestro::runner::console_text
