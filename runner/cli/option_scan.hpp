// Scanning the arguments against the option table: free arguments, "--", long names with "="
// values, groups of short options with attached values, then the check for repeated options.
// The scan knows names and kinds only; what an option means is decided in options.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/cli/options.hpp"

namespace kestro::runner {

class ScannedArguments {
  public:
    explicit ScannedArguments(std::span<const OptionSpec> table);

    // Whether the entry with this main name occurred at all.
    bool given(std::string_view name) const;
    // The value of a Single entry, when it occurred.
    const std::string* value(std::string_view name) const;
    // The values of every occurrence, in command-line order.
    const std::vector<std::string>& values(std::string_view name) const;

    const std::vector<std::string>& free() const { return free_; }

  private:
    friend std::expected<ScannedArguments, std::string> scan_arguments(std::span<const std::string>,
                                                                       std::span<const OptionSpec>);

    std::size_t index_of(std::string_view name) const;

    std::span<const OptionSpec> table_;
    // Per table entry, one element per occurrence (empty for flags).
    std::vector<std::vector<std::string>> occurrences_;
    std::vector<std::string> free_;
};

// Scans the arguments after the program path. The error is the refusal message of the first
// failure.
std::expected<ScannedArguments, std::string> scan_arguments(std::span<const std::string> arguments,
                                                            std::span<const OptionSpec> table);

}  // namespace kestro::runner
