// Internal to the runtime: what the stack-overflow handler needs to know about the thread it
// runs on, kept in plain thread-local data that a signal handler may read.
#pragma once

#include <cstddef>

namespace kestro::runtime::detail {

// Records the thread's name (storage that stays put while the thread lives) for the overflow
// report.
void note_thread_name(const char* name, std::size_t length);

// The name noted for the calling thread ("<unnamed>" when none), for reports written in a
// signal handler.
struct SignalSafeName {
    const char* text;
    std::size_t length;
};
SignalSafeName signal_safe_thread_name();

}  // namespace kestro::runtime::detail
