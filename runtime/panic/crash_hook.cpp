// The crash hook: its text built in a fixed buffer, and the one call per process.
#include "runtime/panic/crash_hook.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "runtime/panic/fatal_signal.hpp"
#include "runtime/threads/stack_guard.hpp"

namespace kestro::runtime {

namespace {

std::atomic<CrashHook> hook{nullptr};
// The thread running the hook (0: none yet).
std::atomic<long> hooked_thread{0};
std::atomic<const CaptureBuffer*> kept_capture{nullptr};
std::atomic<const char*> abort_message{nullptr};
// Written before abort_message and read after it, so the release and acquire on that pointer cover
// this value too.
std::atomic<std::size_t> abort_message_length{0};

// Text gathered without allocation; what does not fit is cut.
class FixedText {
  public:
    // Once 1024 bytes are held, the rest of this piece and all later pieces are dropped silently.
    void add(std::string_view text) {
        for (const char c : text) {
            if (length_ == sizeof text_) {
                return;
            }
            text_[length_++] = c;
        }
    }
    // Digits come out lowest first and are added in reverse: 26 in base 16 gives 'a', then '1',
    // and is added as "1a". Zero still yields one digit. The 20 places fit the largest 64-bit
    // value in base 10; the base must lie between 10 and 16.
    void add_number(std::uint64_t value, unsigned base) {
        char digits[20];
        std::size_t count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        while (count > 0) {
            add(std::string_view(&digits[--count], 1));
        }
    }
    std::string_view text() const { return {text_, length_}; }

  private:
    char text_[1024];
    std::size_t length_ = 0;
};

}  // namespace

void set_crash_hook(CrashHook new_hook) {
    hook.store(new_hook, std::memory_order_release);
}

namespace detail {

void keep_capture_for_crash(OutputCapture capture) {
    // The process is about to abort: the reference is kept for good.
    static OutputCapture* kept = new OutputCapture;
    *kept = std::move(capture);
    kept_capture.store(kept->get(), std::memory_order_release);
}

// Keeps only a view, cut before its trailing line feeds; nothing is copied.
void note_abort_message(std::string_view message) {
    while (!message.empty() && message.back() == '\n') {
        message.remove_suffix(1);
    }
    abort_message_length.store(message.size(), std::memory_order_relaxed);
    abort_message.store(message.data(), std::memory_order_release);
}

void run_crash_hook(int signal_number, const void* fault_address) noexcept {
    // Loaded once, so the null check and the call below use the same function even if the hook is
    // replaced meanwhile.
    const CrashHook current = hook.load(std::memory_order_acquire);
    if (current == nullptr) {
        return;
    }
    const long self = ::syscall(SYS_gettid);
    long expected = 0;
    // The claim is never given back, which limits the hook to one run. On failure, expected
    // receives the id of the thread that holds it.
    if (!hooked_thread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            return;  // the hook itself crashed: the signal takes its course
        }
        // pause returns after any handled signal, hence the loop.
        for (;;) {
            pause();
        }
    }
    FixedText text;
    const SignalSafeName name = signal_safe_thread_name();
    text.add("thread '");
    text.add(std::string_view(name.text, name.length));
    text.add("' (");
    text.add_number(static_cast<std::uint64_t>(self), 10);
    text.add(") crashed: signal ");
    text.add_number(static_cast<std::uint64_t>(signal_number), 10);
    text.add(" (");
    text.add(fatal_signal_name(signal_number));
    text.add(")");
    if (signal_number == SIGSEGV || signal_number == SIGBUS) {
        text.add(" at address 0x");
        text.add_number(reinterpret_cast<std::uintptr_t>(fault_address), 16);
    }
    if (const char* message = abort_message.load(std::memory_order_acquire)) {
        text.add("\n");
        text.add(std::string_view(message, abort_message_length.load(std::memory_order_relaxed)));
    }
    // The thread's own capture comes first; a runtime abort may already have detached it, and then
    // the kept one stands in.
    const CaptureBuffer* capture = signal_safe_capture();
    if (capture == nullptr) {
        capture = kept_capture.load(std::memory_order_acquire);
    }
    // The text points into this function's stack buffer, so the hook must use or copy it before
    // returning.
    current(FatalCrash{signal_number, text.text(), current_test_tag(), capture});
}

}  // namespace detail

}  // namespace kestro::runtime
