// GoogleTest's own settings (GTEST_* environment variables, --gtest_* arguments) in an executable
// whose GoogleTest tests kestro runs. kestro's command line and KESTRO_* variables choose what
// runs and how it is reported; of GoogleTest's settings only those with one unambiguous kestro
// meaning are translated, those that shape a test's own behaviour inside its process are left to
// GoogleTest, and every other one is refused with the kestro equivalent, so that no setting is
// silently dropped.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::gtest {

// The kestro arguments that GTEST_FILTER stands for: `:` separates patterns, those after the
// first `-` are skipped (--skip). Patterns without wildcards match whole names (--exact);
// patterns of the form `*TEXT*` match names containing TEXT (kestro's substring filters). Any
// other wildcard, or the two kinds mixed, cannot be said in kestro's filters and is refused, as
// is GTEST_FILTER together with filters on the command line.
std::expected<std::vector<std::string>, std::string> filter_arguments(
    std::string_view gtest_filter, bool command_line_has_filters);

// The kestro arguments for the GTEST_* entries of `environment` ("NAME=VALUE"), or the message
// refusing the first one that has no unambiguous kestro meaning.
std::expected<std::vector<std::string>, std::string> arguments_from_environment(
    std::span<const std::string> environment, bool command_line_has_filters);

// The message refusing a command-line argument of GoogleTest's (--gtest_*), or nothing for any
// other argument.
std::optional<std::string> refuse_gtest_argument(std::string_view argument);

}  // namespace kestro::gtest
