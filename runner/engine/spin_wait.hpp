// A short watch before a sleep: a hand-over that comes within it costs neither side a sleep and
// a wake-up.
#pragma once

#include <chrono>

namespace kestro::runner {

// Calls `ready` until it says true or `spin` has passed; returns its last answer.
template <class Ready>
bool spin_until(Ready ready, std::chrono::nanoseconds spin) noexcept {
    const auto until = std::chrono::steady_clock::now() + spin;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return true;
}

}  // namespace kestro::runner
