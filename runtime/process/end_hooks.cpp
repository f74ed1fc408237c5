/*
 * Keeps up to eight callbacks in a lock-free table: adding claims a slot by raising the count,
 * then fills it, and running calls the filled slots in order.
 */
#include "runtime/process/end_hooks.hpp"

#include <array>
#include <atomic>

#include "kestro/panic.hpp"

namespace kestro::runtime {
namespace {

// Fixed room: a signal handler cannot follow anything that may move.
std::array<std::atomic<void (*)() noexcept>, 8> hooks{};
std::atomic<std::size_t> hook_count{0};

}  // namespace

void add_end_hook(void (*hook)() noexcept) {
    const std::size_t slot = hook_count.fetch_add(1);
    if (slot >= hooks.size()) {
        panic_static("no room for another end hook");
    }
    hooks[slot].store(hook, std::memory_order_release);
}

void run_end_hooks() noexcept {
    // A refused add still raises the count: after a ninth add it is 9, cut to 8 here.
    const std::size_t count = std::min(hook_count.load(std::memory_order_acquire), hooks.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Null when another thread has claimed the slot but not yet stored its hook.
        if (auto* hook = hooks[i].load(std::memory_order_acquire)) {
            hook();
        }
    }
}

}  // namespace kestro::runtime
