#include "runtime/panic/backtrace.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "runtime/threads/leaked.hpp"

#if KESTRO_HAVE_LIBBACKTRACE
#include <backtrace.h>
#else
#include <execinfo.h>
#endif

namespace kestro::runtime::detail {

namespace {

struct Frame {
    std::uintptr_t pc = 0;
    std::string function;  // demangled; empty when unknown
    std::string file;      // empty when unknown
    int line = 0;
};

[[maybe_unused]] std::string demangle(const char* name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || text == nullptr) {
        return name;
    }
    std::string result(text);
    std::free(text);
    return result;
}

// Drops the frames of the panic machinery: everything up to the outermost frame that starts a
// report, and the panic functions right after it.
void drop_machinery(std::vector<Frame>& frames) {
    static constexpr std::string_view starts[] = {
        "kestro::runtime::begin_panic(",
        "kestro::runtime::detail::foreign_exception_payload(",
    };
    static constexpr std::string_view wrappers[] = {
        "kestro::runtime::panic(",
        "kestro::runtime::panic_static(",
        "void kestro::runtime::panic_any<",
    };
    std::size_t first = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        for (const std::string_view start : starts) {
            if (frames[i].function.starts_with(start)) {
                first = i + 1;
            }
        }
    }
    auto is_wrapper = [](const Frame& frame) {
        for (const std::string_view wrapper : wrappers) {
            if (frame.function.starts_with(wrapper)) {
                return true;
            }
        }
        return false;
    };
    while (first < frames.size() && is_wrapper(frames[first])) {
        ++first;
    }
    if (first < frames.size()) {
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
    }
}

#if KESTRO_HAVE_LIBBACKTRACE

void ignore_error(void*, const char*, int) {}

backtrace_state* state() {
    return static_cast<backtrace_state*>(symbolizer_state());
}

// One backtrace at a time. The library reads the debug information lazily and guards that with
// atomics of its own, which a thread-sanitizer build cannot see (the library is not instrumented):
// concurrent panics made it report races inside the library and hang in its own reporting. The
// lock orders every use, so none of that is left to the library.
std::mutex& library_lock() {
    return leaked_instance<std::mutex>();
}

constexpr int max_frames = 128;

struct Addresses {
    std::uintptr_t pcs[max_frames];
    int count = 0;
};

int collect_address(void* data, std::uintptr_t pc) {
    auto& addresses = *static_cast<Addresses*>(data);
    addresses.pcs[addresses.count++] = pc;
    return addresses.count == max_frames ? 1 : 0;
}

// The callbacks run inside the library's C code, which an exception must not cross: running out
// of memory ends the list instead.
int collect(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
    try {
        auto& frames = *static_cast<std::vector<Frame>*>(data);
        Frame frame;
        frame.pc = pc;
        if (function != nullptr) {
            frame.function = demangle(function);
        }
        if (file != nullptr) {
            frame.file = file;
            frame.line = line;
        }
        frames.push_back(std::move(frame));
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

// Without debug information for a frame, the symbol table may still name its function.
void take_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
    if (symbol != nullptr) {
        try {
            static_cast<Frame*>(data)->function = demangle(symbol);
        } catch (const std::bad_alloc&) {
        }
    }
}

struct Symbolising {
    backtrace_state* state;
    const Addresses* addresses;
    std::vector<Frame> frames;
};

void symbolise(Symbolising& work) {
    for (int i = 0; i < work.addresses->count; ++i) {
        const std::size_t before = work.frames.size();
        backtrace_pcinfo(work.state, work.addresses->pcs[i], collect, ignore_error, &work.frames);
        if (work.frames.size() == before) {
            try {
                work.frames.push_back(Frame{work.addresses->pcs[i], {}, {}, 0});
            } catch (const std::bad_alloc&) {
                return;
            }
        }
    }
    for (Frame& frame : work.frames) {
        if (frame.function.empty()) {
            backtrace_syminfo(work.state, frame.pc, take_symbol, ignore_error, &frame);
        }
    }
}

// Reading the debug information takes far more stack than a test thread may have (the smallest
// one handed out is a few pages), so it runs on a thread of the runtime's own with a stack of
// its own size; only when no thread can be started does it run on the calling thread.
constexpr std::size_t symbolising_stack_size = 1024 * 1024;

void symbolise_on_own_stack(Symbolising& work) {
    pthread_attr_t attr;
    bool started = false;
    pthread_t thread;
    if (pthread_attr_init(&attr) == 0) {
        started = pthread_attr_setstacksize(&attr, symbolising_stack_size) == 0 &&
                  pthread_create(
                      &thread, &attr,
                      [](void* data) -> void* {
                          symbolise(*static_cast<Symbolising*>(data));
                          return nullptr;
                      },
                      &work) == 0;
        pthread_attr_destroy(&attr);
    }
    if (started) {
        pthread_join(thread, nullptr);
    } else {
        symbolise(work);
    }
}

std::vector<Frame> collect_frames() {
    std::lock_guard lock(library_lock());
    backtrace_state* s = state();
    if (s == nullptr) {
        return {};
    }
    // Unwinding needs little stack and must happen on this thread; it collects addresses only,
    // into memory off the stack.
    const auto addresses = std::make_unique<Addresses>();
    backtrace_simple(s, 0, collect_address, ignore_error, addresses.get());
    Symbolising work{s, addresses.get(), {}};
    symbolise_on_own_stack(work);
    // The unwinder ends some stacks with a pseudo frame at the highest address.
    while (!work.frames.empty() && work.frames.back().pc == UINTPTR_MAX) {
        work.frames.pop_back();
    }
    return std::move(work.frames);
}

#else

std::vector<Frame> collect_frames() {
    void* addresses[128];
    const int count = ::backtrace(addresses, 128);
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(Frame{reinterpret_cast<std::uintptr_t>(addresses[i]), {}, {}, 0});
    }
    return frames;
}

#endif

}  // namespace

#if KESTRO_HAVE_LIBBACKTRACE
// libbacktrace keeps its state (the parsed debug information) for the life of the process and
// cannot free it; one state, made on first use, serves every thread.
void* symbolizer_state() {
    static backtrace_state* const shared =
        backtrace_create_state(nullptr, 1, ignore_error, nullptr);
    return shared;
}
#else
void* symbolizer_state() {
    return nullptr;
}
#endif

std::string backtrace_text() {
    std::vector<Frame> frames = collect_frames();
    drop_machinery(frames);
    std::string text = "stack backtrace:\n";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        char index[32];
        std::snprintf(index, sizeof index, "%4zu: ", i);
        text += index;
        if (frame.function.empty()) {
            char address[32];
            std::snprintf(address, sizeof address, "%#jx", static_cast<std::uintmax_t>(frame.pc));
            text += address;
        } else {
            text += frame.function;
        }
        text += '\n';
        if (!frame.file.empty()) {
            text += "             at " + frame.file + ":" + std::to_string(frame.line) + "\n";
        }
    }
    return text;
}

}  // namespace kestro::runtime::detail
