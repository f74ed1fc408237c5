// The ends of panics that cannot unwind: a fatal message on standard error, then abort (SIGABRT),
// and the std::terminate handler that does the same for a panic thrown through a function that
// cannot unwind (a noexcept function or a destructor).
#pragma once

#include <string_view>

namespace kestro::runtime::detail {

// Writes the message to standard error under its lock, then aborts.
[[noreturn]] void abort_with(std::string_view message);

// Makes std::terminate, when it ends a panic, hand the thread's captured output to standard
// output (the panic report is in it) and abort with a fatal message. Other terminations keep the
// handler that was in force. Called once at start-up.
void install_terminate_handler();

}  // namespace kestro::runtime::detail
