// Spawning, names and ids, and spawn hooks.
#include "runtime/threads/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "kestro/panic.hpp"
#include "runtime/threads/leaked.hpp"
#include "runtime/threads/stack_guard.hpp"
#include "runtime/threads/stack_pool.hpp"
#include "runtime/threads/thread_local_slot.hpp"

namespace kestro::runtime {

namespace {

constexpr std::size_t builtin_stack_size = 2097152;
// The guard below each spawned stack. Without stack-clash probing a frame can skip a single
// page; 64 KiB of address space (no memory) catches frames up to that size.
constexpr std::size_t spawned_guard_size = 64 * 1024;

// The least stack a thread gets: room for the runtime's own work at the bottom of a small body,
// a panic report with its backtrace unwinding, under the sanitizers' larger frames too (the
// symbolising itself runs on a stack of its own).
constexpr std::size_t runtime_stack_floor = 64 * 1024;

struct ThreadNameTag {};
using ThreadName = detail::ThreadLocalSlot<std::string, ThreadNameTag>;
constinit thread_local bool thread_named = false;

// Process-wide spawn hooks, added under the lock and copied out before use. Leaked so that a
// thread started during exit still finds them.
struct SpawnHooks {
    std::mutex mutex;
    std::vector<SpawnHook> hooks;
};

SpawnHooks& spawn_hooks() {
    return detail::leaked_instance<SpawnHooks>();
}

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// What the parent and the thread share: whether the body panicked. Written by the thread before
// it ends, read after pthread_join, which orders the two.
struct Packet {
    bool panicked = false;
};

struct StartData {
    std::string name;
    std::vector<std::function<void()>> prelude;
    std::function<void()> body;
    std::function<void(bool)> on_end;
    std::shared_ptr<Packet> packet;
    detail::PooledStack* stack = nullptr;  // nothing: the C library's
};

void* thread_main(void* raw) {
    std::unique_ptr<StartData> start(static_cast<StartData*>(raw));
    detail::set_current_thread_name(std::move(start->name));
    if (start->stack != nullptr) {
        detail::install_stack_overflow_guard_on_pooled_stack(*start->stack);
    } else {
        detail::install_stack_overflow_guard_on_new_thread();
    }
    // The body and whatever it owns are destroyed inside the guard: a panic while they are
    // dropped still counts as a panic of the thread.
    std::expected<void, PanicPayload> outcome;
    try {
        outcome = catch_unwind([&] {
            auto prelude = std::move(start->prelude);
            auto body = std::move(start->body);
            for (auto& first : prelude) {
                first();
            }
            body();
        });
    } catch (...) {
        // Only the forced unwinding of thread cancellation (pthread_exit) passes catch_unwind. The
        // end still comes, and the unwinding goes on.
        if (start->on_end) {
            auto on_end = std::move(start->on_end);
            on_end(false);
        }
        throw;
    }
    start->packet->panicked = !outcome.has_value();
    if (start->on_end) {
        auto on_end = std::move(start->on_end);
        const bool panicked = start->packet->panicked;
        start.reset();
        on_end(panicked);
    }
    return nullptr;
}

}  // namespace
}  // namespace kestro::runtime

namespace kestro {

struct JoinHandle::State {
    pthread_t thread;
    std::shared_ptr<runtime::Packet> packet;
    runtime::detail::PooledStack* stack;  // reusable once the thread is joined

    void joined() const {
        if (stack != nullptr) {
            runtime::detail::give_back_pooled_stack(stack);
        }
    }
};

// How the runtime's spawn hands a started thread to its handle.
struct detail::JoinHandleAccess {
    static JoinHandle make(pthread_t thread, std::shared_ptr<runtime::Packet> packet,
                           runtime::detail::PooledStack* stack) {
        JoinHandle handle;
        handle.state_ = new JoinHandle::State{thread, std::move(packet), stack};
        return handle;
    }
};

}  // namespace kestro

namespace kestro::runtime {

namespace detail {

void set_current_thread_name(std::string name) {
    std::string& thread_name = ThreadName::get();
    thread_name = std::move(name);
    thread_named = true;
    detail::note_thread_name(thread_name.data(), thread_name.size());
    // The kernel keeps 15 bytes; cut at a character boundary so the OS name stays UTF-8.
    std::size_t length = std::min<std::size_t>(thread_name.size(), 15);
    while (length > 0 && length < thread_name.size() &&
           (static_cast<unsigned char>(thread_name[length]) & 0xC0) == 0x80) {
        --length;
    }
    char os_name[16] = {};
    thread_name.copy(os_name, length);
    pthread_setname_np(pthread_self(), os_name);
}

ThreadNameScope::ThreadNameScope(std::string name) {
    if (thread_named) {
        previous_ = ThreadName::get();
    }
    set_current_thread_name(std::move(name));
}

ThreadNameScope::~ThreadNameScope() {
    if (previous_) {
        set_current_thread_name(std::move(*previous_));
    } else {
        thread_named = false;
        detail::note_thread_name(nullptr, 0);
        pthread_setname_np(pthread_self(), "");
    }
}

std::optional<std::size_t> parse_stack_size(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    return value;
}

std::size_t effective_stack_size(std::size_t requested) {
    std::size_t size = requested == 0 ? default_stack_size() : requested;
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    size = std::max({size, runtime_stack_floor,
                     minimum > 0 ? static_cast<std::size_t>(minimum)
                                 : static_cast<std::size_t>(PTHREAD_STACK_MIN)});
    const std::size_t page = page_size();
    if (size > SIZE_MAX - page) {
        return SIZE_MAX / page * page;
    }
    return (size + page - 1) / page * page;
}

}  // namespace detail

std::size_t default_stack_size() {
    static const std::size_t size = [] {
        const char* value = std::getenv("KESTRO_MIN_STACK");
        if (value == nullptr) {
            return builtin_stack_size;
        }
        return detail::parse_stack_size(value).value_or(builtin_stack_size);
    }();
    return size;
}

IoResult<JoinHandle> spawn(std::string name, std::size_t stack_size, std::function<void()> body,
                           std::function<void(bool)> on_end) {
    auto start = std::make_unique<StartData>();
    start->name = std::move(name);
    start->body = std::move(body);
    start->on_end = std::move(on_end);
    start->packet = std::make_shared<Packet>();
    std::vector<SpawnHook> hooks;
    {
        std::lock_guard lock(spawn_hooks().mutex);
        hooks = spawn_hooks().hooks;
    }
    for (const SpawnHook& hook : hooks) {
        if (auto first = hook()) {
            start->prelude.push_back(std::move(first));
        }
    }

    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) {
        return std::unexpected(os_error(rc));
    }
    const std::size_t size = detail::effective_stack_size(stack_size);
    detail::PooledStack* stack = detail::take_pooled_stack(size);
    int rc = 0;
    if (stack != nullptr) {
        rc = pthread_attr_setstack(&attr, stack->stack, stack->stack_size);
    } else {
        rc = pthread_attr_setstacksize(&attr, size);
        if (rc == 0) {
            rc = pthread_attr_setguardsize(&attr, std::max(spawned_guard_size, page_size()));
        }
    }
    start->stack = stack;
    // Copied before the thread starts: from then on it owns `start` and may already have ended.
    std::shared_ptr<Packet> packet = start->packet;
    pthread_t thread;
    if (rc == 0) {
        rc = pthread_create(&thread, &attr, &thread_main, start.get());
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        if (stack != nullptr) {
            detail::give_back_pooled_stack(stack);
        }
        // EAGAIN (a thread or memory limit) maps to WouldBlock, so callers can run the work
        // themselves instead.
        return std::unexpected(os_error(rc));
    }
    start.release();
    return ::kestro::detail::JoinHandleAccess::make(thread, std::move(packet), stack);
}

void add_spawn_hook(SpawnHook hook) {
    std::lock_guard lock(spawn_hooks().mutex);
    spawn_hooks().hooks.push_back(std::move(hook));
}

std::string_view current_thread_name() {
    return thread_named ? std::string_view(ThreadName::get()) : std::string_view("<unnamed>");
}

// Not cached: a child process forked by this thread has the same thread-locals but its own id.
std::uint64_t current_thread_id() {
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

}  // namespace kestro::runtime

namespace kestro {

JoinHandle::JoinHandle(JoinHandle&& other) noexcept : state_(other.state_) {
    other.state_ = nullptr;
}

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
        detach();
        state_ = other.state_;
        other.state_ = nullptr;
    }
    return *this;
}

JoinHandle::~JoinHandle() {
    detach();
}

bool JoinHandle::join() {
    if (state_ == nullptr) {
        runtime::panic_static("join of a thread that was already joined or detached");
    }
    std::unique_ptr<State> state(state_);
    state_ = nullptr;
    const int rc = pthread_join(state->thread, nullptr);
    if (rc != 0) {
        runtime::panic("failed to join thread: " + runtime::describe(runtime::os_error(rc)));
    }
    state->joined();
    return state->packet->panicked;
}

std::optional<bool> JoinHandle::try_join() {
    if (state_ == nullptr) {
        runtime::panic_static("join of a thread that was already joined or detached");
    }
    const int rc = pthread_tryjoin_np(state_->thread, nullptr);
    if (rc == EBUSY) {
        return std::nullopt;
    }
    std::unique_ptr<State> state(state_);
    state_ = nullptr;
    if (rc != 0) {
        runtime::panic("failed to join thread: " + runtime::describe(runtime::os_error(rc)));
    }
    state->joined();
    return state->packet->panicked;
}

void JoinHandle::detach() {
    if (state_ != nullptr) {
        if (state_->stack != nullptr) {
            runtime::detail::detach_pooled_thread(state_->thread, state_->stack);
        } else {
            pthread_detach(state_->thread);
        }
        delete state_;
        state_ = nullptr;
    }
}

bool JoinHandle::joinable() const {
    return state_ != nullptr;
}

JoinHandle spawn(std::string name, std::function<void()> body, std::size_t stack_size) {
    auto spawned = runtime::spawn(std::move(name), stack_size, std::move(body));
    if (!spawned) {
        runtime::panic("failed to spawn thread: " + runtime::describe(spawned.error()));
    }
    return std::move(*spawned);
}

}  // namespace kestro
