// The context a failed check adds to its report: its message at the end of the first line, the
// thread's active scopes below, one line each (" scope: {text}"), outermost first.
#pragma once

#include <string>

#include "kestro/check_context.hpp"

namespace kestro::runtime::detail {

// Whether a report would change: a message, or a scope active on this thread.
bool has_context(const Message& message);

// The report with the message and the scope lines added.
std::string with_context(std::string report, const Message& message);

}  // namespace kestro::runtime::detail
