// Threads: spawning with a name and a stack size, the current thread's name and OS id, spawn
// hooks (run in the creating thread, they hand the new thread something to run first; the runner
// uses one to pass output capture on), stack-overflow detection and available parallelism.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/thread.hpp"
#include "runtime/io/io.hpp"

namespace kestro::runtime {

// A started thread (kestro/thread.hpp, where the public spawn is).
using JoinHandle = ::kestro::JoinHandle;

// The default stack size of new threads: 2097152 bytes, or the decimal byte count in
// KESTRO_MIN_STACK (read once per process; a value that is not such a number is ignored).
std::size_t default_stack_size();

// Starts a thread. `name` is the full name that reports show (the OS name is cut to 15 bytes).
// A stack size of 0 means default_stack_size(). Refusal by the system is an OS error; EAGAIN (a
// thread limit) has the kind WouldBlock. `on_end`, when given, runs last on the new thread, once
// the body and everything it owned are gone, with whether the body panicked (what join() would
// tell): a waiter told by it need not join at once to know how the thread ended. It must not
// panic.
IoResult<JoinHandle> spawn(std::string name, std::size_t stack_size, std::function<void()> body,
                           std::function<void(bool)> on_end = {});

// Spawn hooks run, in the order added, in the thread that calls spawn; each returns a function
// that the new thread runs before its body. They live until the process ends.
using SpawnHook = std::function<std::function<void()>()>;
void add_spawn_hook(SpawnHook hook);

// The thread's full name: "main" for the initial thread, the spawn name for threads started by
// spawn, "<unnamed>" for any other.
std::string_view current_thread_name();
std::uint64_t current_thread_id();  // gettid()

// Processors this process may run on (affinity mask, bounded by a cgroup CPU quota when one is
// set); nothing when the platform cannot tell.
std::optional<std::size_t> available_parallelism();

// Installs the alternate signal stack and the guard-page fault handler for the calling thread,
// so that a stack overflow writes "\nthread '{}' ({}) has overflowed its stack\n" and
// "fatal runtime error: stack overflow, aborting\n" to standard error and aborts. spawn does this
// for its threads; process start-up does it for the initial thread.
void install_stack_overflow_guard();

namespace detail {
// The same, first thing on a thread spawn has just started, which has no alternate stack yet
// unless a sanitizer gave it one.
void install_stack_overflow_guard_on_new_thread();

// Names the calling thread: the full name for reports, the OS name cut to 15 bytes (at a
// character boundary). Used by spawn and by process start-up ("main").
void set_current_thread_name(std::string name);

// Names the calling thread while alive (for work run on the calling thread in place of a thread
// of its own), then gives it its name back.
class ThreadNameScope {
  public:
    explicit ThreadNameScope(std::string name);
    ~ThreadNameScope();
    ThreadNameScope(const ThreadNameScope&) = delete;
    ThreadNameScope& operator=(const ThreadNameScope&) = delete;

  private:
    std::optional<std::string> previous_;  // nothing: the thread had no name
};

// The stack size a KESTRO_MIN_STACK value asks for: a decimal byte count of ASCII digits only,
// no sign or space, that fits a size_t; nothing for anything else.
std::optional<std::size_t> parse_stack_size(std::string_view text);

// The size actually requested from the system for a stack of `requested` bytes (0: the
// default): at least 64 KiB (what the runtime's own reporting needs) and the platform's minimum,
// rounded up to whole pages.
std::size_t effective_stack_size(std::size_t requested);

// The processor count of a cgroup CPU quota: quota / period rounded down, at least 1. Nothing
// when there is no quota ("max" or a negative quota). `cpu_max` is the text of a cgroup v2
// cpu.max file ("{quota} {period}" or "max {period}").
std::optional<std::size_t> quota_processors_v2(std::string_view cpu_max);
std::optional<std::size_t> quota_processors_v1(std::string_view quota_us,
                                               std::string_view period_us);
// The cgroup directories whose quotas bound this process: its own, at `path` below the
// hierarchy's `mount_point`, then each parent up to the mount point, each once.
std::vector<std::string> quota_directories(std::string_view mount_point, std::string_view path);
// The same from the texts of /proc/self/mountinfo and /proc/self/cgroup, for the cgroup2
// hierarchy or the v1 hierarchy with the cpu controller; none when either has no entry for it.
std::vector<std::string> quota_directories(bool version2, std::string_view mountinfo,
                                           std::string_view cgroups);
}  // namespace detail

}  // namespace kestro::runtime
