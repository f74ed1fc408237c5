/*
 * Turns GoogleTest's settings into kestro arguments or into a message that refuses them. One table
 * holds the known settings with their kestro equivalents and, where a variable may be accepted,
 * how it is treated. arguments_from_environment looks up each GTEST_ variable there and hands a
 * filter to filter_arguments; the first refusal ends the walk and is returned in place of the
 * arguments gathered so far. refuse_gtest_argument uses the same table just to word its message,
 * since a command-line flag is refused whatever its treatment.
 */
#include "adapters/gtest/settings.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace kestro::gtest {
namespace {

// What an accepted variable leads to: Translated can add arguments, while the other two let the
// variable pass without adding one.
enum class Treatment {
    Translated,       // becomes kestro arguments
    BazelMirror,      // Bazel's copy of one of its TEST_* variables: accepted when equal
    LeftToGoogleTest  // shapes a test's own behaviour in its process; GoogleTest reads it
};

// The views point at string literals, so they stay valid for the whole run.
struct Setting {
    std::string_view name;    // as in --gtest_NAME; the variable is GTEST_ + NAME in capitals
    std::string_view kestro;  // the kestro equivalent named in the refusal, or empty
    std::optional<Treatment> accepted = std::nullopt;  // nothing: always refused
    std::string_view mirror_of = {};                   // BazelMirror: the variable it must equal
    // Text that comes before the copied value in the mirroring variable: `xml:` for output, empty
    // for the shard settings.
    std::string_view mirror_prefix = {};
};

// Names are in lower case because find_setting compares exactly, with a lowered variable name or
// with a flag's name as typed. A row without a treatment is refused from the environment as well
// as from the command line.
constexpr std::array settings{
    Setting{"filter", "FILTER arguments with --exact, and --skip FILTER", Treatment::Translated},
    Setting{"also_run_disabled_tests", "--include-ignored", Treatment::Translated},
    Setting{"total_shards", "KESTRO_TEST_TOTAL_SHARDS", Treatment::BazelMirror,
            "TEST_TOTAL_SHARDS"},
    Setting{"shard_index", "KESTRO_TEST_SHARD_INDEX", Treatment::BazelMirror, "TEST_SHARD_INDEX"},
    Setting{"shard_status_file", "TEST_SHARD_STATUS_FILE", Treatment::BazelMirror,
            "TEST_SHARD_STATUS_FILE"},
    Setting{"output", "KESTRO_TEST_REPORT=junit:PATH (or --format junit)", Treatment::BazelMirror,
            "XML_OUTPUT_FILE", "xml:"},
    Setting{"tmp_dir", "", Treatment::LeftToGoogleTest},
    Setting{"death_test_style", "", Treatment::LeftToGoogleTest},
    Setting{"death_test_use_fork", "", Treatment::LeftToGoogleTest},
    Setting{"catch_exceptions", "", Treatment::LeftToGoogleTest},
    Setting{"print_utf8", "", Treatment::LeftToGoogleTest},
    Setting{"stack_trace_depth", "", Treatment::LeftToGoogleTest},
    Setting{"list_tests", "--list"},
    Setting{"color", "--color auto|always|never"},
    Setting{"brief", "--quiet (--format terse)"},
    Setting{"print_time", "--report-time (with -Z unstable-options)"},
    Setting{"shuffle", "--shuffle (with -Z unstable-options) or KESTRO_TEST_SHUFFLE"},
    Setting{"random_seed",
            "--shuffle-seed SEED (with -Z unstable-options) or KESTRO_TEST_SHUFFLE_SEED"},
    Setting{"fail_fast", "--fail-fast (with -Z unstable-options)"},
    Setting{"repeat", "none: run the executable again"},
    Setting{"recreate_environments_when_repeating", "none: every test has a process of its own"},
    Setting{"break_on_failure", "none: run the one test under a debugger with FILTER --exact"},
    Setting{"throw_on_failure", "none: a failure fails its test"},
    Setting{"install_failure_signal_handler", "none: kestro reports crashes itself"},
    Setting{"flagfile", "none: kestro reads its command line and KESTRO_* variables"},
    Setting{"stream_result_to", "--format json or KESTRO_TEST_REPORT"},
};

std::string upper(std::string_view name) {
    std::string text(name);
    // The unsigned char parameter keeps std::toupper defined for bytes above 127, which may be
    // negative as char.
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Null for a name the table does not have, which refusal words as a setting with no counterpart.
const Setting* find_setting(std::string_view name) {
    for (const Setting& setting : settings) {
        if (setting.name == name) {
            return &setting;
        }
    }
    return nullptr;
}

std::string refusal(std::string_view what, const Setting* setting) {
    std::string message = std::string(what) + " is GoogleTest's setting; kestro runs these tests";
    if (setting == nullptr || setting->kestro.empty()) {
        return message + " and has no counterpart of it";
    }
    // Six is the length of `none: `; the rest goes in parentheses as the explanation, so
    // GTEST_REPEAT ends in `(run the executable again)`.
    if (setting->kestro.starts_with("none: ")) {
        return message + " and has no counterpart of it (" +
               std::string(setting->kestro.substr(6)) + ")";
    }
    return message + ": use " + std::string(setting->kestro);
}

// The result points into `environment` and must not outlive it. `NAME=` gives an empty view,
// unlike an unset name, which gives nothing.
std::optional<std::string_view> lookup(std::span<const std::string> environment,
                                       std::string_view name) {
    for (const std::string& entry : environment) {
        // The `=` check keeps a name from matching a longer one that begins with it.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return std::string_view(entry).substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

bool has_wildcard(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

// "*TEXT*" with no other wildcard: TEXT; anything else: nothing.
std::optional<std::string_view> substring_pattern(std::string_view pattern) {
    // Three characters are the least that leave a TEXT: `**` gives nothing here, and
    // filter_arguments then refuses it for its wildcards.
    if (pattern.size() < 3 || !pattern.starts_with('*') || !pattern.ends_with('*')) {
        return std::nullopt;
    }
    const std::string_view inner = pattern.substr(1, pattern.size() - 2);
    if (has_wildcard(inner)) {
        return std::nullopt;
    }
    return inner;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> filter_arguments(
    std::string_view gtest_filter, bool command_line_has_filters) {
    // Checked before the value is looked at, so even an empty GTEST_FILTER is refused next to
    // command-line filters.
    if (command_line_has_filters) {
        return std::unexpected(std::string(
            "GTEST_FILTER is set and the command line has filters: give the filters one way"));
    }
    std::vector<std::string> positive, negative;
    bool whole_names = false, substrings = false;
    std::string_view rest = gtest_filter;
    bool in_negative = false;
    if (rest.starts_with('-')) {
        in_negative = true;
        rest.remove_prefix(1);
    }
    while (true) {
        // A `-` separates just once; after it, `-` belongs to the pattern. In `A.x-B.y:C-d` the
        // skipped patterns are B.y and C-d.
        const std::size_t end = rest.find_first_of(in_negative ? ":" : ":-");
        const std::string_view pattern = rest.substr(0, end);
        if (!pattern.empty() && pattern != "*") {
            std::string text(pattern);
            if (const auto inner = substring_pattern(pattern)) {
                substrings = true;
                text = std::string(*inner);
            } else if (has_wildcard(pattern)) {
                return std::unexpected("GTEST_FILTER pattern `" + std::string(pattern) +
                                       "` has wildcards kestro's filters do not have: kestro "
                                       "matches whole names with --exact, or parts of names "
                                       "(`*TEXT*`); give FILTER arguments on the command line");
            } else {
                whole_names = true;
            }
            (in_negative ? negative : positive).push_back(std::move(text));
        }
        if (end == std::string_view::npos) {
            break;
        }
        in_negative = in_negative || rest[end] == '-';
        rest.remove_prefix(end + 1);
    }
    // Both flags count skipped patterns too, so `*Foo*-Bar.baz` is refused: the --exact that
    // Bar.baz needs would also make Foo a whole name.
    if (whole_names && substrings) {
        return std::unexpected(std::string(
            "GTEST_FILTER mixes whole names and `*TEXT*` patterns, which kestro's filters cannot "
            "do in one run (--exact applies to all of them)"));
    }
    // `A.x:B.y-A.z` becomes `A.x B.y --skip A.z --exact`.
    std::vector<std::string> arguments = std::move(positive);
    for (std::string& skipped : negative) {
        arguments.push_back("--skip");
        arguments.push_back(std::move(skipped));
    }
    if (whole_names) {
        arguments.push_back("--exact");
    }
    return arguments;
}

std::expected<std::vector<std::string>, std::string> arguments_from_environment(
    std::span<const std::string> environment, bool command_line_has_filters) {
    std::vector<std::string> arguments;
    for (const std::string& entry : environment) {
        if (!entry.starts_with("GTEST_")) {
            continue;
        }
        const std::string variable = entry.substr(0, entry.find('='));
        const std::string_view value = std::string_view(entry).substr(variable.size() + 1);
        std::string name = variable.substr(6);
        std::ranges::transform(name, name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const Setting* setting = find_setting(name);
        // `GTEST_Filter` finds the filter row once lowered, but its spelling differs from
        // `FILTER`, so it is refused with a message that names the kestro equivalent.
        if (setting == nullptr || upper(setting->name) != variable.substr(6) ||
            !setting->accepted) {
            return std::unexpected(refusal(variable, setting));
        }
        switch (*setting->accepted) {
            case Treatment::LeftToGoogleTest:
                break;
            case Treatment::BazelMirror: {
                const auto mirrored = lookup(environment, setting->mirror_of);
                // With XML_OUTPUT_FILE=/tmp/r.xml, GTEST_OUTPUT has to be `xml:/tmp/r.xml`. A
                // mirror is also refused when the variable it copies is not set.
                if (!mirrored ||
                    value != std::string(setting->mirror_prefix) + std::string(*mirrored)) {
                    return std::unexpected(refusal(variable, setting));
                }
                break;
            }
            case Treatment::Translated:
                if (setting->name == "filter") {
                    auto filters = filter_arguments(value, command_line_has_filters);
                    if (!filters) {
                        return filters;
                    }
                    arguments.insert(arguments.end(), filters->begin(), filters->end());
                } else if (value != "0") {
                    // Any value but `0` counts as on, the empty one included.
                    arguments.push_back("--include-ignored");
                }
                break;
        }
    }
    return arguments;
}

std::optional<std::string> refuse_gtest_argument(std::string_view argument) {
    if (!argument.starts_with("--gtest_")) {
        return std::nullopt;
    }
    // Eight is the length of `--gtest_`. Without a `=`, npos - 8 is still far larger than the
    // argument, and substr stops at its end.
    const std::string_view name = argument.substr(8, argument.find('=') - 8);
    const Setting* setting = find_setting(name);
    // The 6 adds `gtest_` back to the name's length, so `--gtest_filter=A.b` is quoted as
    // `--gtest_filter`, without its value.
    return refusal("--" + std::string(argument.substr(2, name.size() + 6)), setting);
}

}  // namespace kestro::gtest
