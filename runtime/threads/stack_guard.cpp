// Stack-overflow detection. Each guarded thread records the address range just below its stack
// (the guard pages) and runs its signal handlers on an alternate stack, since the overflowing
// stack has no room left for one. A SIGSEGV or SIGBUS whose address lies in the range is an
// overflow: the handler writes the report with async-signal-safe calls only and aborts. Any other
// fault first gets the crash report of a test's thread (test_run.hpp) when one is due, then puts
// back the disposition that was in force before ours and returns, so the faulting instruction
// runs again and the fault takes its ordinary course (a core dump, or the report of a sanitizer
// that installed its handler first).
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "runtime/panic/crash_hook.hpp"
#include "runtime/panic/fatal_signal.hpp"
#include "runtime/panic/signal_text.hpp"
#include "runtime/process/end_hooks.hpp"
#include "runtime/threads/leaked.hpp"
#include "runtime/threads/sanitized.hpp"
#include "runtime/threads/stack_guard.hpp"
#include "runtime/threads/stack_pool.hpp"
#include "runtime/threads/thread.hpp"
#include "runtime/threads/thread_local_slot.hpp"

namespace kestro::runtime {

namespace {

// Trivially destructible and constant-initialised, so the handler reads it without running any
// thread-local initialisation code.
struct GuardRange {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    const char* name = nullptr;
    std::size_t name_length = 0;
};
thread_local GuardRange guard;

// The dispositions in force before ours, saved once when the handler is installed.
struct sigaction previous_segv;
struct sigaction previous_bus;

// A fault at the interrupted stack pointer or just below it (a frame being set up) is a stack that
// could not grow: the way an overflow shows where no guard range is known, as on the initial
// thread with an unlimited stack, whose stack grows until it meets another mapping.
bool near_stack_pointer(std::uintptr_t address, void* context) {
#if defined(__x86_64__)
    const auto sp =
        static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
    constexpr std::uintptr_t below = 64 * 1024;  // the largest frame a probe-less prologue skips
    constexpr std::uintptr_t above = 256;        // pushes and probes at the pointer itself
    return address != 0 && address + below >= sp && address <= sp + above;
#else
    (void)address;
    (void)context;
    return false;
#endif
}

void on_fault(int signal_number, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if ((guard.low <= address && address < guard.high) || near_stack_pointer(address, context)) {
        detail::note_runtime_abort();
        detail::note_abort_message("fatal runtime error: stack overflow, aborting");
        detail::SignalText text(2);
        text.add("\nthread '");
        const detail::SignalSafeName name = detail::signal_safe_thread_name();
        text.add(name.text, name.length);
        text.add("' (");
        text.add_number(static_cast<std::uint64_t>(::syscall(SYS_gettid)));
        text.add(") has overflowed its stack\n");
        text.add("fatal runtime error: stack overflow, aborting\n");
        text.flush();
        std::abort();
    }
    detail::report_fatal_signal(signal_number, info, context);
    detail::run_crash_hook(signal_number, info->si_addr);
    run_end_hooks();
    sigaction(signal_number, signal_number == SIGSEGV ? &previous_segv : &previous_bus, nullptr);
    // A fault returns to the faulting instruction, which faults again under the disposition put
    // back; a signal sent with kill or raise does not come again by itself.
    if (info->si_code <= 0) {
        raise(signal_number);
    }
}

void install_handler_once() {
    // Not std::call_once, whose first call always ends in a futex wake-up.
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_sigaction = &on_fault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &previous_segv);
        sigaction(SIGBUS, &action, &previous_bus);
        return true;
    }();
    (void)installed;
}

// Alternate stacks are mapped once and reused: mapping, protecting and unmapping one per thread
// takes the process's memory-map lock and makes every other processor flush its address
// translations, which with many short test threads at once cost more than the tests. Each
// stack has a guard page below it (an overflow of the handler itself is then a plain crash)
// and room for the fatal-signal report, backtrace included. The pool is leaked: threads may end
// after static destructors have run.
class AlternateStackPool {
  public:
    static constexpr std::size_t usable_size = 128 * 1024;

    void* take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                void* stack = free_.back();
                free_.pop_back();
                return stack;
            }
        }
        return map_new();
    }
    void give_back(void* stack) {
        // A process forked by a thread of ours may have copied the lock while it was held.
        if (forked_child) {
            return;
        }
        std::lock_guard lock(mutex_);
        try {
            free_.push_back(stack);
        } catch (const std::bad_alloc&) {
            // Out of memory at the thread's end: the stack goes back to the system instead.
            munmap(static_cast<char*>(stack) - page_, page_ + usable_);
        }
    }
    std::size_t usable() const { return usable_; }

  private:
    void* map_new() {
        void* base = mmap(nullptr, page_ + usable_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) {
            return nullptr;
        }
        mprotect(base, page_, PROT_NONE);
        return static_cast<char*>(base) + page_;
    }

    std::size_t page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t usable_ =
        (std::max<std::size_t>(usable_size, SIGSTKSZ) + page_ - 1) / page_ * page_;
    // Set in the child of a fork() (as the C library's own locks are reset there), so that a
    // thread's end does not ask the kernel for the process id each time.
    static inline std::atomic<bool> forked_child{false};
    [[maybe_unused]] int registered_ =
        pthread_atfork(nullptr, nullptr, [] { forked_child.store(true); });
    std::mutex mutex_;
    std::vector<void*> free_;
};

AlternateStackPool& alternate_stack_pool() {
    return detail::leaked_instance<AlternateStackPool>();
}

// The alternate stack this thread took from the pool, disabled and given back when it ends.
struct AlternateStack {
    void* stack = nullptr;
    ~AlternateStack() {
        if (stack != nullptr) {
            stack_t disable = {};
            disable.ss_flags = SS_DISABLE;
            sigaltstack(&disable, nullptr);
            alternate_stack_pool().give_back(stack);
        }
    }
};
using ThreadAlternateStack = detail::ThreadLocalSlot<AlternateStack>;

// Whether a thread may start with an alternate stack it did not set itself: the sanitizers'
// runtimes give each new thread one. Otherwise a new thread starts without, and the first
// thing this runtime does on it is the set-up below, so there is nothing to ask the kernel.
constexpr bool foreign_alternate_stacks = detail::stack_sanitizer_build;

// An alternate stack for this thread unless one is set already (a sanitizer's, or our own).
void ensure_alternate_stack(bool new_thread) {
    if (ThreadAlternateStack::get().stack != nullptr) {
        return;
    }
    if (!new_thread || foreign_alternate_stacks) {
        stack_t current = {};
        if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
            return;
        }
    }
    AlternateStackPool& pool = alternate_stack_pool();
    void* taken = pool.take();
    if (taken == nullptr) {
        return;
    }
    stack_t stack = {};
    stack.ss_sp = taken;
    stack.ss_size = pool.usable();
    if (sigaltstack(&stack, nullptr) != 0) {
        pool.give_back(taken);
        return;
    }
    ThreadAlternateStack::get().stack = taken;
}

// The lowest address the initial thread's stack may grow to, when the calling thread runs on it:
// the kernel copies the executable's file name (AT_EXECFN) first, to the very top of the stack,
// with one pointer of zeros above it, and the stack may grow down to its limit from there. These
// are the bounds the C library derives from /proc/self/maps, without reading and parsing that
// file at start-up. Nothing without a limit (the stack then grows until it meets another
// mapping, which only the maps tell), or when the calling thread's stack is another.
std::optional<std::uintptr_t> initial_stack_low(std::uintptr_t page) {
    const auto* file_name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    rlimit limit{};
    if (file_name == nullptr || getrlimit(RLIMIT_STACK, &limit) != 0 ||
        limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    const auto top =
        reinterpret_cast<std::uintptr_t>(file_name) + std::strlen(file_name) + 1 + sizeof(void*);
    const std::uintptr_t size = static_cast<std::uintptr_t>(limit.rlim_cur) & ~(page - 1);
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (top % page != 0 || size >= top || here >= top || here < top - size) {
        return std::nullopt;
    }
    return top - size;
}

// The range below the thread's lowest stack address that an overflow touches first. glibc
// reports a spawned thread's stack without its guard (since 2.27), and derives the initial
// thread's bound from RLIMIT_STACK, so below the reported address lies the guard area, or for
// the initial thread the gap the kernel keeps below a stack that may not grow further.
void record_guard_range(bool new_thread) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // At least 64 KiB: a frame larger than a page can land below the first guard page.
    const auto set_range = [&](std::uintptr_t low, std::uintptr_t guard_size) {
        const std::uintptr_t span = std::max<std::uintptr_t>({guard_size, page, 64 * 1024});
        guard.low = low > span ? low - span : 0;
        guard.high = low;
    };
    if (!new_thread) {
        if (const auto low = initial_stack_low(page)) {
            set_range(*low, 0);
            return;
        }
    }
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return;
    }
    void* stack_address = nullptr;
    std::size_t stack_size = 0;
    std::size_t guard_size = 0;
    const bool known = pthread_attr_getstack(&attr, &stack_address, &stack_size) == 0 &&
                       pthread_attr_getguardsize(&attr, &guard_size) == 0;
    pthread_attr_destroy(&attr);
    if (!known) {
        return;
    }
    set_range(reinterpret_cast<std::uintptr_t>(stack_address), guard_size);
}

}  // namespace

namespace detail {
void note_thread_name(const char* name, std::size_t length) {
    guard.name = name;
    guard.name_length = length;
}

SignalSafeName signal_safe_thread_name() {
    if (guard.name == nullptr) {
        return {"<unnamed>", 9};
    }
    return {guard.name, guard.name_length};
}
}  // namespace detail

void install_stack_overflow_guard() {
    // Called again by the test-run guard: the range is known by then.
    if (guard.high == 0) {
        record_guard_range(false);
    }
    ensure_alternate_stack(false);
    install_handler_once();
}

namespace detail {
void install_stack_overflow_guard_on_new_thread() {
    record_guard_range(true);
    ensure_alternate_stack(true);
    install_handler_once();
}

void install_stack_overflow_guard_on_pooled_stack(const PooledStack& stack) {
    const auto low = reinterpret_cast<std::uintptr_t>(stack.stack);
    const std::uintptr_t span = std::max<std::uintptr_t>(stack.guard_size, 64 * 1024);
    guard.low = low > span ? low - span : 0;
    guard.high = low;
    // The alternate stack is the thread's for as long as it lives: it goes back to the pool
    // with the stack, once the thread has been joined.
    stack_t alternate = {};
    alternate.ss_sp = stack.alternate;
    alternate.ss_size = stack.alternate_size;
    sigaltstack(&alternate, nullptr);
    install_handler_once();
}
}  // namespace detail

}  // namespace kestro::runtime
