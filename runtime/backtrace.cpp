/*
 * Turns the calling thread's stack into printable text, innermost frame first. backtrace_text
 * drives it: collect_frames gathers the frames, drop_machinery cuts the panic code off the front,
 * and what remains is numbered from 0. With libbacktrace, frames carry names and source positions,
 * looked up through one process-wide state; without it they carry addresses only, so nothing
 * matches in drop_machinery and the text lists bare addresses.
 */
#include "runtime/backtrace.hpp"

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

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
    // Meaningful only while file is not empty; collect sets the two together.
    int line = 0;
};

[[maybe_unused]] std::string demangle(const char* name) {
    int status = 0;
    // The result is allocated with malloc, so it must go back through free. A name that is not a
    // mangled one, such as main, fails here and is returned unchanged.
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
    // Matched against demangled text, in which a template function's name starts with its return
    // type, hence the "void " on the last entry.
    static constexpr std::string_view wrappers[] = {
        "kestro::runtime::panic(",
        "kestro::runtime::panic_static(",
        "void kestro::runtime::panic_any<",
    };
    std::size_t first = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        for (const std::string_view start : starts) {
            if (frames[i].function.starts_with(start)) {
                // No break: a later match overwrites an earlier one, so the outermost start wins.
                // With begin_panic at 1, panic at 2 and user code at 3, first becomes 2 here, the
                // loop below moves it to 3, and the user's frame ends up as number 0.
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
    // If the cut would leave nothing, the whole trace is kept.
    if (first < frames.size()) {
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
    }
}

#if KESTRO_HAVE_LIBBACKTRACE

void ignore_error(void*, const char*, int) {}

backtrace_state* state() {
    return static_cast<backtrace_state*>(symbolizer_state());
}

int collect(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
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
    // Zero tells libbacktrace to go on to the next frame; any other value would end the walk.
    return 0;
}

// Without debug information for a frame, the symbol table may still name its function.
void take_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
    if (symbol != nullptr) {
        static_cast<Frame*>(data)->function = demangle(symbol);
    }
}

std::vector<Frame> collect_frames() {
    std::vector<Frame> frames;
    backtrace_state* s = state();
    // Without a state the trace has no frames, and backtrace_text returns its heading alone.
    if (s == nullptr) {
        return frames;
    }
    backtrace_full(s, 0, collect, ignore_error, &frames);
    // The unwinder ends some stacks with a pseudo frame at the highest address.
    while (!frames.empty() && frames.back().pc == UINTPTR_MAX) {
        frames.pop_back();
    }
    for (Frame& frame : frames) {
        if (frame.function.empty()) {
            backtrace_syminfo(s, frame.pc, take_symbol, ignore_error, &frame);
        }
    }
    return frames;
}

#else

std::vector<Frame> collect_frames() {
    void* addresses[128];
    // At most 128 frames are recorded; on a deeper stack the outermost ones are missing.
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
    // The 1 asks for a state that several threads may use at once. A failed creation leaves null
    // here for good, as the initializer runs only once.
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
