// Internal to the runtime: what the stack-overflow handler needs to know about the thread it
// runs on, kept in plain thread-local data that a signal handler may read.
#pragma once

#include <cstddef>

namespace kestro::runtime::detail {

// Records the thread's name (storage that stays put while the thread lives) for the overflow
// report.
void note_thread_name(const char* name, std::size_t length);

}  // namespace kestro::runtime::detail
