// What must happen on every ending of the process that the runtime sees coming, including the
// abrupt ones: exit_process, an exit() refused during a run, and the report of a fatal signal.
// Hooks run just before the process ends, on whatever thread ends it, possibly in a signal
// handler: each must be async-signal-safe (removing temporary files, say) and must not fail.
#pragma once

namespace kestro::runtime {

// Adds a hook; there is room for a few (a hook past the room panics at once).
void add_end_hook(void (*hook)() noexcept);

// Runs every hook added, in the order added. Async-signal-safe.
void run_end_hooks() noexcept;

}  // namespace kestro::runtime
