// Helpers of the command-line tests: an environment that records what is read, parsing a
// command line after a fixed program path, and catching an expected panic quietly.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/panic.hpp"
#include "runner/cli/options.hpp"
#include "runtime/panic/panic_hook.hpp"

namespace kestro::runner::options_testing {

using Env = std::map<std::string, std::string>;

inline const std::string nightly_permission = std::string(env_unstable_options);

// An environment that remembers which variables were asked for, in order.
struct FakeEnvironment {
    Env values;
    std::vector<std::string> reads;

    EnvironmentLookup lookup() {
        return [this](std::string_view name) -> std::optional<std::string> {
            reads.emplace_back(name);
            const auto found = values.find(std::string(name));
            if (found == values.end()) {
                return std::nullopt;
            }
            return found->second;
        };
    }
};

inline std::vector<std::string> command_line(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"prog"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

inline ParsedCommandLine parse(const std::vector<std::string>& arguments, const Env& env,
                               std::vector<std::string>* reads = nullptr) {
    FakeEnvironment environment{env, {}};
    const auto all = command_line(arguments);
    ParsedCommandLine parsed = parse_command_line_with(all, environment.lookup());
    if (reads != nullptr) {
        *reads = environment.reads;
    }
    return parsed;
}

// Replaces the panic hook with a silent one while alive, so expected panics stay quiet.
class SilentPanics {
  public:
    SilentPanics() {
        runtime::set_hook([](const runtime::PanicInfo&) {});
    }
    ~SilentPanics() { runtime::take_hook(); }
    SilentPanics(const SilentPanics&) = delete;
    SilentPanics& operator=(const SilentPanics&) = delete;
};

// The message of the panic that `body` raises, or nothing when it returns.
inline std::optional<std::string> panic_message(const std::function<void()>& body) {
    SilentPanics silent;
    const auto result = runtime::catch_unwind(body);
    if (result) {
        return std::nullopt;
    }
    return std::string(result.error().message());
}

// The permission variable set, as the unstable-features switch needs it.
inline Env nightly_with(Env extra) {
    extra.emplace(nightly_permission, "1");
    return extra;
}
inline const Env nightly = nightly_with({});

}  // namespace kestro::runner::options_testing
