// The command line for arbitrary argument vectors and environment values. Parsing never
// crashes, is deterministic, and keeps its promises: a refusal says why and writes nothing else,
// settings never hold a zero thread count or a warn time past the critical time, help starts with
// its usage line, and a panic (a fatal setting) comes only from an environment value or a non-UTF-8
// argument.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/validators.hpp"
#include "kestro/panic.hpp"
#include "runner/cli/options.hpp"
#include "runtime/io/utf8.hpp"
#include "runtime/panic/panic_hook.hpp"

using namespace kestro;

namespace {

// Words the fuzzer can pick whole, since random bytes would seldom spell a long option. Besides
// options there are values, among them 0, a number with a plus sign and leading zeros, and one too
// large for 64 bits.
constexpr std::array<const char*, 36> vocabulary = {"--include-ignored",
                                                    "--ignored",
                                                    "--force-run-in-process",
                                                    "--exclude-should-panic",
                                                    "--test",
                                                    "--bench",
                                                    "--list",
                                                    "--fail-fast",
                                                    "-h",
                                                    "--help",
                                                    "--logfile",
                                                    "--no-capture",
                                                    "--test-threads",
                                                    "--skip",
                                                    "-q",
                                                    "--quiet",
                                                    "--exact",
                                                    "--color",
                                                    "--format",
                                                    "--show-output",
                                                    "-Z",
                                                    "unstable-options",
                                                    "--report-time",
                                                    "--ensure-time",
                                                    "--shuffle",
                                                    "--shuffle-seed",
                                                    "--nocapture",
                                                    "--",
                                                    "-",
                                                    "json",
                                                    "junit",
                                                    "always",
                                                    "+007",
                                                    "0",
                                                    "99999999999999999999",
                                                    "-Zunstable-options"};

constexpr std::array<std::string_view, 8> variables = {
    runner::env_thread_count, runner::env_no_capture,      runner::env_shuffle,
    runner::env_shuffle_seed, runner::env_time_unit,       runner::env_time_integration,
    runner::env_time_doctest, runner::env_unstable_options};

// Flattens a parse result into one text so that two parses can be compared with a single string
// comparison. It holds the index of the result's alternative, both output texts and, for a
// refusal, its message. The options inside accepted settings are not part of it.
std::string describe(const runner::ParsedCommandLine& parsed) {
    std::string text = std::to_string(parsed.result.index()) + "|" + parsed.standard_output + "|" +
                       parsed.standard_error;
    if (const auto* refused = std::get_if<runner::Refused>(&parsed.result)) {
        text += "|" + refused->message;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fuzzer calls this function many times in one process, and a static initialiser runs
    // once, so the hook is installed a single time. The hook does nothing, which keeps expected
    // panics quiet.
    static const bool quiet = [] {
        runtime::set_hook([](const runtime::PanicInfo&) {});
        return true;
    }();
    (void)quiet;

    FuzzedDataProvider in(data, size);
    // The first argument stands for the program name; the usage line checked further down repeats
    // it, so the two must change together.
    std::vector<std::string> arguments{"kestro_models_tests"};
    std::map<std::string, std::string, std::less<>> environment;
    bool all_utf8 = true;
    // Each pass consumes at least one byte, so the loop ends. The limit of 32 counts arguments
    // only; environment settings do not add to it.
    while (in.remaining_bytes() > 0 && arguments.size() < 32) {
        // Two of the four selector values pick a vocabulary word, one adds a free-form argument
        // and one sets an environment variable.
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0:
            case 1:
                arguments.emplace_back(
                    vocabulary[in.ConsumeIntegralInRange<std::size_t>(0, vocabulary.size() - 1)]);
                // Covers the joined form of an option and its value, such as "--format=junit". The
                // suffix may be empty, and it can also land on words that take no value.
                if (in.ConsumeBool()) {
                    arguments.back() += "=" + in.ConsumeRandomLengthString(8);
                }
                break;
            case 2:
                arguments.push_back(in.ConsumeRandomLengthString(16));
                break;
            default:
                // The right side of an assignment is evaluated first, so the value is read from
                // the input before the variable's index. Choosing a variable again replaces its
                // earlier value, as the map holds one entry for each name.
                environment[std::string(
                    variables[in.ConsumeIntegralInRange<std::size_t>(0, variables.size() - 1)])] =
                    in.ConsumeRandomLengthString(16);
        }
    }
    for (const std::string& argument : arguments) {
        all_utf8 = all_utf8 && runtime::is_valid_utf8(argument);
    }
    // Parsing sees this map in place of the real environment, so a run depends on the fuzz input
    // and not on the machine. The lambda holds references, and both parses below need the map
    // unchanged.
    const runner::EnvironmentLookup lookup =
        [&](std::string_view name) -> std::optional<std::string> {
        // The map's transparent comparator, std::less<>, allows a lookup by string_view without
        // building a string.
        const auto found = environment.find(name);
        if (found == environment.end())
            return std::nullopt;
        return found->second;
    };

    auto first =
        runtime::catch_unwind([&] { return runner::parse_command_line_with(arguments, lookup); });
    if (!first) {
        // A panic is accepted as soon as one variable is set or one argument is not UTF-8; the
        // check does not trace which of them caused it. With neither present, a panic is a
        // failure.
        if (environment.empty() && all_utf8) {
            fuzzing::fail("a panic without any environment setting", first.error().message());
        }
        // A panic leaves no parsed result, so the comparison and the checks below do not apply.
        return 0;
    }
    const auto again =
        runtime::catch_unwind([&] { return runner::parse_command_line_with(arguments, lookup); });
    // The test for a panic comes first because describe() needs a value to read. A second parse
    // that panics after a successful first one also counts as a difference.
    if (!again || describe(*again) != describe(*first)) {
        fuzzing::fail("parsing the same command line twice differs", describe(*first));
    }

    const runner::ParsedCommandLine& parsed = *first;
    if (const auto* refused = std::get_if<runner::Refused>(&parsed.result)) {
        // The message may hold a line feed: it quotes the user's value unchanged.
        if (refused->message.empty() || !parsed.standard_output.empty() ||
            !parsed.standard_error.empty()) {
            fuzzing::fail("a refusal without a message, or with other output", refused->message);
        }
    } else if (std::holds_alternative<runner::HelpShown>(parsed.result)) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: the usage line further down in the text would not do.
        if (parsed.standard_output.rfind("Usage: kestro_models_tests [OPTIONS] [FILTERS...]\n",
                                         0) != 0) {
            fuzzing::fail("help without its usage line", parsed.standard_output);
        }
    } else {
        // Refusals and help are handled above, so Settings has to be the remaining alternative;
        // std::get throws on a different one.
        const runner::RunOptions& options = std::get<runner::Settings>(parsed.result).options;
        // An unset count is fine; only an explicit zero fails.
        if (options.thread_count && *options.thread_count == 0) {
            fuzzing::fail("a thread count of zero accepted", "");
        }
        if (options.timing) {
            for (const auto& limits :
                 {options.timing->unit_limits, options.timing->integration_limits,
                  options.timing->doc_limits}) {
                // Equal times pass: a warn time of 5 with a critical time of 5 is accepted, 6 with
                // 5 is not.
                if (limits.warn_after > limits.critical_after) {
                    fuzzing::fail("a warn time past the critical time", "");
                }
            }
        }
        const bool warned = parsed.standard_error == "warning: `--logfile` is deprecated";
        // The warning and the log path must appear together or not at all. A log path with empty
        // standard error fails the first half, and text other than the warning fails the second,
        // even without a log path.
        if (warned != options.log_path.has_value() || (!warned && !parsed.standard_error.empty())) {
            fuzzing::fail("the logfile warning does not match the settings", parsed.standard_error);
        }
    }
    return 0;
}
