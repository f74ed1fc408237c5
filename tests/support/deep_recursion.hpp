// A recursion that overflows any stack: the beds' way to a stack overflow.
#pragma once

namespace kestro::testing {

// The optimiser cannot turn it into a loop: each frame keeps a live buffer.
inline unsigned recurse(volatile char* previous, unsigned depth) {
    if (depth == ~0U) {
        return 0;
    }
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    frame[1023] = previous != nullptr ? previous[0] : 0;
    return recurse(frame, depth + 1) + static_cast<unsigned>(frame[1023]);
}

}  // namespace kestro::testing
