/*
 * Finds the lowest free slot by scanning, growing the list only when none is free.
 */
#include "runner/engine/slots.hpp"

#include <algorithm>

namespace kestro::runner {

std::size_t SlotPool::take() {
    const auto free = std::find(taken_.begin(), taken_.end(), false);
    // Computed before push_back, which can invalidate the iterator.
    const auto slot = static_cast<std::size_t>(free - taken_.begin());
    if (free == taken_.end()) {
        taken_.push_back(true);
    } else {
        *free = true;
    }
    return slot;
}

void SlotPool::give_back(std::size_t slot) {
    if (slot < taken_.size()) {
        taken_[slot] = false;
    }
}

}  // namespace kestro::runner
