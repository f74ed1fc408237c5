// The command line on arbitrary arguments and environment settings. The input is split at NUL
// bytes: the first byte is a mask of the variables that are set, each set variable takes the
// next piece as its value, and the remaining pieces are the arguments after the program path.
// Checked: parsing never fails in any other way than its documented results and environment
// panics; the result is the same when parsed again; help is the help text; accepted settings
// keep their invariants.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/validators.hpp"
#include "runner/options.hpp"
#include "runtime/panic.hpp"
#include "runtime/utf8.hpp"

using namespace kestro;

namespace {

constexpr std::array<std::string_view, 8> variables{
    runner::env_thread_count, runner::env_no_capture,       runner::env_shuffle,
    runner::env_shuffle_seed, runner::env_time_unit,        runner::env_time_integration,
    runner::env_time_doctest, runner::env_unstable_options,
};

// The forms of the only panics parsing may raise: those of malformed environment values.
bool is_environment_panic(std::string_view message) {
    return message.starts_with("KESTRO_TEST_SHUFFLE_SEED is `") ||
           message.starts_with("Duration variable KESTRO_TEST_TIME_") ||
           message.starts_with("Duration value in variable KESTRO_TEST_TIME_") ||
           message == "Test execution warn time should be less or equal to the critical time";
}

bool same(const runner::ParsedCommandLine& a, const runner::ParsedCommandLine& b) {
    if (a.result.index() != b.result.index() || a.standard_output != b.standard_output ||
        a.standard_error != b.standard_error) {
        return false;
    }
    if (const auto* settings = std::get_if<runner::Settings>(&a.result)) {
        return settings->options == std::get<runner::Settings>(b.result).options;
    }
    if (const auto* refused = std::get_if<runner::Refused>(&a.result)) {
        return refused->message == std::get<runner::Refused>(b.result).message;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool silenced = [] {
        runtime::set_hook([](const runtime::PanicInfo&) {});
        return true;
    }();
    (void)silenced;

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) {
        return 0;
    }
    std::vector<std::string> pieces;
    std::size_t at = 1;
    while (at <= input.size()) {
        const auto end = std::min(input.find('\0', at), input.size());
        // Arguments that are not UTF-8 stop the process before scanning; keep to the others.
        pieces.push_back(runtime::utf8_lossy(input.substr(at, end - at)));
        at = end + 1;
    }

    std::map<std::string, std::string, std::less<>> environment;
    std::size_t next = 0;
    const auto mask = static_cast<unsigned char>(input[0]);
    for (std::size_t i = 0; i < variables.size() && next < pieces.size(); ++i) {
        if ((mask >> i) & 1u) {
            environment.emplace(variables[i], pieces[next++]);
        }
    }
    std::vector<std::string> arguments{"prog"};
    arguments.insert(arguments.end(), pieces.begin() + static_cast<std::ptrdiff_t>(next),
                     pieces.end());

    const runner::EnvironmentLookup lookup =
        [&](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) {
            return std::nullopt;
        }
        return found->second;
    };

    const auto first =
        runtime::catch_unwind([&] { return runner::parse_command_line_with(arguments, lookup); });
    const auto second =
        runtime::catch_unwind([&] { return runner::parse_command_line_with(arguments, lookup); });
    if (!first) {
        if (!is_environment_panic(first.error().message())) {
            fuzzing::fail("unexpected panic: " + std::string(first.error().message()), input);
        }
        if (second || second.error().message() != first.error().message()) {
            fuzzing::fail("a second parse ended differently", input);
        }
        return 0;
    }
    if (!second || !same(*first, *second)) {
        fuzzing::fail("a second parse gave another result", input);
    }

    const runner::ParsedCommandLine& parsed = *first;
    if (std::holds_alternative<runner::HelpShown>(parsed.result)) {
        if (parsed.standard_output != runner::help_text("prog") || !parsed.standard_error.empty()) {
            fuzzing::fail("help is not the help text alone", input);
        }
    } else if (const auto* refused = std::get_if<runner::Refused>(&parsed.result)) {
        if (refused->message.empty() || !parsed.standard_output.empty() ||
            !parsed.standard_error.empty()) {
            fuzzing::fail("a refusal without a message, or with output", input);
        }
        fuzzing::require_utf8(refused->message);
    } else {
        const runner::RunOptions& options = std::get<runner::Settings>(parsed.result).options;
        if (options.thread_count == std::size_t{0}) {
            fuzzing::fail("accepted a thread count of 0", input);
        }
        if (!options.include_tests && !options.include_benchmarks) {
            fuzzing::fail("selected neither tests nor benchmarks", input);
        }
        if (options.timing &&
            (options.timing->unit_limits.warn_after > options.timing->unit_limits.critical_after ||
             options.timing->integration_limits.warn_after >
                 options.timing->integration_limits.critical_after ||
             options.timing->doc_limits.warn_after > options.timing->doc_limits.critical_after)) {
            fuzzing::fail("accepted a warn time above the critical time", input);
        }
        const bool warned = parsed.standard_error == "warning: `--logfile` is deprecated";
        if (warned != options.log_path.has_value() || (!warned && !parsed.standard_error.empty()) ||
            !parsed.standard_output.empty()) {
            fuzzing::fail("settings with unexpected output", input);
        }
        if (options.name_filters.size() + options.skip_filters.size() > arguments.size()) {
            fuzzing::fail("more filters than arguments", input);
        }
    }
    return 0;
}
