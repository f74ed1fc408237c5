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
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/panic/fatal_signal.hpp"
#include "runtime/panic/signal_text.hpp"
#include "runtime/process/end_hooks.hpp"
#include "runtime/threads/leaked.hpp"
#include "runtime/threads/stack_guard.hpp"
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
    run_end_hooks();
    sigaction(signal_number, signal_number == SIGSEGV ? &previous_segv : &previous_bus, nullptr);
    // A fault returns to the faulting instruction, which faults again under the disposition put
    // back; a signal sent with kill or raise does not come again by itself.
    if (info->si_code <= 0) {
        raise(signal_number);
    }
}

void install_handler_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = &on_fault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &previous_segv);
        sigaction(SIGBUS, &action, &previous_bus);
    });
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
        if (::getpid() != owner_) {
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
    pid_t owner_ = ::getpid();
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

// An alternate stack for this thread unless one is set already (a sanitizer's, or our own).
void ensure_alternate_stack() {
    stack_t current = {};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
        return;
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

// The range below the thread's lowest stack address that an overflow touches first. glibc
// reports a spawned thread's stack without its guard (since 2.27), and derives the initial
// thread's bound from RLIMIT_STACK, so below the reported address lies the guard area, or for
// the initial thread the gap the kernel keeps below a stack that may not grow further.
void record_guard_range() {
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
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto low = reinterpret_cast<std::uintptr_t>(stack_address);
    // At least 64 KiB: a frame larger than a page can land below the first guard page.
    const std::uintptr_t span = std::max<std::uintptr_t>({guard_size, page, 64 * 1024});
    guard.low = low > span ? low - span : 0;
    guard.high = low;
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
    record_guard_range();
    ensure_alternate_stack();
    install_handler_once();
}

}  // namespace kestro::runtime
