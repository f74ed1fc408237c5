// Internal to the runtime: the stacks of spawned threads, mapped by the runtime and reused. A
// thread on one of them knows its bounds without asking the system (pthread_getattr_np asks for
// the processor affinity), its alternate signal stack lives in the same mapping and so is never
// shared while the thread lives (nothing to disable at its end), and the C library does not
// give back the stack's memory at each thread's end. A stack is reused only once its thread has
// been joined; a detached thread keeps its stack until it is found ended.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace kestro::runtime::detail {

// From low to high: a guard page, the alternate signal stack, the stack's guard, the stack.
struct PooledStack {
    void* mapping;
    std::size_t mapping_size;
    void* alternate;
    std::size_t alternate_size;
    void* stack;  // the lowest address of the stack proper
    std::size_t stack_size;
    std::size_t guard_size;  // below `stack`
};

// A stack of `stack_size` bytes (a whole number of pages), or nothing when the runtime leaves
// stacks to the C library (under the sanitizers, whose runtimes keep their own books on
// threads' stacks) or no memory could be mapped.
PooledStack* take_pooled_stack(std::size_t stack_size);
// After the thread that ran on it has been joined.
void give_back_pooled_stack(PooledStack* stack);
// The thread is not joined by its handle: it is joined here once it has ended, and its stack
// given back then.
void detach_pooled_thread(pthread_t thread, PooledStack* stack);

// The overflow guard of a thread on a pooled stack: the guard range from the stack's bounds,
// the alternate stack from its mapping.
void install_stack_overflow_guard_on_pooled_stack(const PooledStack& stack);

}  // namespace kestro::runtime::detail
