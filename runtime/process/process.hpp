// Process start-up and end. run_process prepares the process (closed descriptors 0-2 reopened
// on /dev/null, SIGPIPE ignored so a closed pipe is a write error, the initial thread named
// "main" with its stack-overflow guard, iostreams routed through the print facilities), then
// calls the program's main function inside the top-level panic guard: a panic that escapes it
// has already been reported on standard error and ends the process with status 101.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::runtime {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 101;

// Returns the exit status for main() to return.
int run_process(int argc, char** argv, void (*program_main)());

// The command-line arguments, program path first. An argument that is not valid UTF-8 panics on
// the calling thread with "argument {index} is not valid UTF-8: {argument, with each ill-formed
// sequence shown as \x.. escapes}", located at the call. Index 0 is the program path.
std::vector<std::string> arguments(std::source_location location = std::source_location::current());

// Ends the process with the status at once: the stdio streams are flushed (once a test was
// abandoned, only stdout and stderr, and only when no thread holds them), and neither static
// destructors nor threads still running delay or disturb the exit.
[[noreturn]] void exit_process(int status);

// The value of an environment variable; nothing when it is unset or not valid UTF-8.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace kestro::runtime
