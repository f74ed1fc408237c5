#include "runtime/io/held_output.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "runtime/io/capture.hpp"
#include "runtime/panic/signal_text.hpp"
#include "runtime/threads/thread_local_slot.hpp"

namespace kestro::runtime {

namespace {

// A 64 KiB block with its header: large enough that a flood costs a write per 64 KiB (a pipe's
// default capacity), small enough to keep one per running thread.
constexpr std::size_t held_capacity = 64 * 1024 - 128;

// One thread's held bytes. Buffers are never freed: a thread that ends hands its buffer back for
// the next, and the registry of every buffer is what a crash report or the end of holding walks.
struct HeldBuffer {
    // Taken by the owner while it appends or writes, and by whoever writes the buffer for it.
    std::atomic<bool> busy{false};
    std::atomic<bool> owned{false};
    HeldBuffer* next = nullptr;  // in the registry; set before the buffer is published
    int fd = 1;                  // the descriptor the held bytes are for
    // Published after the bytes, so that a signal handler on the owner's thread that interrupts
    // an append writes only whole bytes.
    std::atomic<std::size_t> length{0};
    char bytes[held_capacity];
};

std::atomic<HeldBuffer*> registry{nullptr};
std::atomic<bool> holding{false};
// Whether descriptors 1 and 2 are terminals, read when holding starts: a reader there sees each
// line as it ends.
std::atomic<bool> terminal_out{false};
std::atomic<bool> terminal_err{false};

// Trivially destructible, so that a signal handler can read it.
constinit thread_local HeldBuffer* own_buffer = nullptr;

void lock(HeldBuffer& buffer) {
    while (buffer.busy.exchange(true, std::memory_order_acquire)) {
        while (buffer.busy.load(std::memory_order_relaxed)) {
            sched_yield();
        }
    }
}

// For writers that must not wait on the owner for long: it may be blocked writing to a full
// pipe, and then its bytes are on their way anyway.
bool try_lock_briefly(HeldBuffer& buffer) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (!buffer.busy.exchange(true, std::memory_order_acquire)) {
            return true;
        }
        sched_yield();
    }
    return false;
}

void unlock(HeldBuffer& buffer) {
    buffer.busy.store(false, std::memory_order_release);
}

std::recursive_mutex& stream_mutex(int fd) {
    return fd == 2 ? stderr_mutex() : stdout_mutex();
}

// Under the buffer's lock. The bytes count as written even when the write fails: a descriptor
// that refuses them would refuse them again.
IoStatus write_held(HeldBuffer& buffer) {
    const std::size_t length = buffer.length.load(std::memory_order_relaxed);
    if (length == 0) {
        return {};
    }
    std::lock_guard stream(stream_mutex(buffer.fd));
    const IoStatus status = write_all(buffer.fd, std::string_view(buffer.bytes, length));
    buffer.length.store(0, std::memory_order_release);
    return status;
}

struct ThreadBuffer {
    ThreadBuffer() noexcept = default;
    ThreadBuffer(const ThreadBuffer&) = delete;
    ThreadBuffer& operator=(const ThreadBuffer&) = delete;
    // The thread ends: its bytes go out and the buffer waits for another thread.
    ~ThreadBuffer() {
        if (own_buffer != nullptr) {
            lock(*own_buffer);
            (void)write_held(*own_buffer);
            unlock(*own_buffer);
            own_buffer->owned.store(false, std::memory_order_release);
            own_buffer = nullptr;
        }
    }
};
using ThreadBufferSlot = detail::ThreadLocalSlot<ThreadBuffer>;

// The calling thread's buffer, taken from those handed back or made; nullptr when no memory is
// left (the bytes are then written at once, as without holding).
HeldBuffer* take_buffer() {
    for (HeldBuffer* buffer = registry.load(std::memory_order_acquire); buffer != nullptr;
         buffer = buffer->next) {
        bool free = false;
        if (buffer->owned.compare_exchange_strong(free, true, std::memory_order_acquire)) {
            return buffer;
        }
    }
    auto* made = new (std::nothrow) HeldBuffer;
    if (made == nullptr) {
        return nullptr;
    }
    made->owned.store(true, std::memory_order_relaxed);
    made->next = registry.load(std::memory_order_relaxed);
    while (!registry.compare_exchange_weak(made->next, made, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
    return made;
}

HeldBuffer* own_or_new_buffer() {
    if (own_buffer == nullptr) {
        if (HeldBuffer* taken = take_buffer()) {
            own_buffer = taken;
            (void)ThreadBufferSlot::get();  // writes it out when the thread ends
        }
    }
    return own_buffer;
}

bool ends_a_line_on_a_terminal(int fd, std::string_view bytes) {
    const bool terminal = (fd == 2 ? terminal_err : terminal_out).load(std::memory_order_relaxed);
    return terminal && std::memchr(bytes.data(), '\n', bytes.size()) != nullptr;
}

// Under the buffer's lock.
IoStatus hold_in(HeldBuffer& buffer, int fd, std::string_view bytes) {
    IoStatus status;
    std::size_t length = buffer.length.load(std::memory_order_relaxed);
    if (length != 0 && (buffer.fd != fd || bytes.size() > held_capacity - length)) {
        status = write_held(buffer);
        length = 0;
    }
    buffer.fd = fd;
    if (bytes.size() >= held_capacity) {
        // Nothing to gain from a copy.
        std::lock_guard stream(stream_mutex(fd));
        const IoStatus written = write_all(fd, bytes);
        return status ? written : status;
    }
    std::memcpy(buffer.bytes + length, bytes.data(), bytes.size());
    buffer.length.store(length + bytes.size(), std::memory_order_release);
    if (ends_a_line_on_a_terminal(fd, bytes)) {
        const IoStatus written = write_held(buffer);
        return status ? written : status;
    }
    return status;
}

// A process forked while holding: the forking thread's bytes go out first, in the order
// written. In the child, the bytes every thread held are the parent's to write, and the child
// writes at once, as it did before holding: it may well end with _exit.
void flush_before_fork() {
    (void)flush_held_output();
}
void forget_held_in_child() {
    for (HeldBuffer* buffer = registry.load(std::memory_order_acquire); buffer != nullptr;
         buffer = buffer->next) {
        buffer->length.store(0, std::memory_order_relaxed);
        buffer->busy.store(false, std::memory_order_relaxed);
    }
    holding.store(false, std::memory_order_relaxed);
}

}  // namespace

void hold_uncaptured_output(bool on) {
    static std::once_flag fork_handlers;
    std::call_once(fork_handlers,
                   [] { pthread_atfork(&flush_before_fork, nullptr, &forget_held_in_child); });
    if (on) {
        terminal_out.store(isatty(1) == 1, std::memory_order_relaxed);
        terminal_err.store(isatty(2) == 1, std::memory_order_relaxed);
    }
    holding.store(on, std::memory_order_release);
    if (!on) {
        flush_every_threads_held_output();
    }
}

IoStatus flush_held_output() {
    if (own_buffer == nullptr) {
        return {};
    }
    lock(*own_buffer);
    const IoStatus status = write_held(*own_buffer);
    unlock(*own_buffer);
    return status;
}

void flush_every_threads_held_output() {
    for (HeldBuffer* buffer = registry.load(std::memory_order_acquire); buffer != nullptr;
         buffer = buffer->next) {
        if (buffer->length.load(std::memory_order_acquire) != 0 && try_lock_briefly(*buffer)) {
            (void)write_held(*buffer);
            unlock(*buffer);
        }
    }
}

namespace detail {

std::optional<IoStatus> hold_output(int fd, std::string_view bytes) {
    if (!holding.load(std::memory_order_relaxed)) {
        if (own_buffer != nullptr) {
            if (IoStatus status = flush_held_output(); !status) {
                return status;
            }
        }
        return std::nullopt;
    }
    HeldBuffer* buffer = own_or_new_buffer();
    if (buffer == nullptr) {
        return std::nullopt;
    }
    lock(*buffer);
    IoStatus status = hold_in(*buffer, fd, bytes);
    unlock(*buffer);
    return status;
}

IoStatus flush_before_direct_write() {
    if (own_buffer == nullptr || own_buffer->length.load(std::memory_order_relaxed) == 0) {
        return {};
    }
    return flush_held_output();
}

int held_descriptor() {
    return own_buffer != nullptr && own_buffer->length.load(std::memory_order_relaxed) != 0
               ? own_buffer->fd
               : 0;
}

void write_held_output_from_signal_handler() {
    // This thread may have been stopped inside an append, its lock held: what is published
    // is whole, and nothing else runs on this thread meanwhile.
    if (HeldBuffer* own = own_buffer) {
        write_raw(own->fd, own->bytes, own->length.load(std::memory_order_acquire));
        own->length.store(0, std::memory_order_release);
    }
    for (HeldBuffer* buffer = registry.load(std::memory_order_acquire); buffer != nullptr;
         buffer = buffer->next) {
        if (buffer == own_buffer || buffer->length.load(std::memory_order_acquire) == 0 ||
            !try_lock_briefly(*buffer)) {
            continue;
        }
        write_raw(buffer->fd, buffer->bytes, buffer->length.load(std::memory_order_relaxed));
        buffer->length.store(0, std::memory_order_release);
        unlock(*buffer);
    }
}

}  // namespace detail

}  // namespace kestro::runtime
