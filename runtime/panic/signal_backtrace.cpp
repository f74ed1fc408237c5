// The crash report's backtrace, written from a signal handler. Program counters come first
// (nothing but the unwinder), then each one's frames, inlined calls included, from the debug
// information read when the run started. Function names are written as the symbol tables hold
// them: demangling allocates.
#include <cstddef>
#include <cstdint>

#include "runtime/panic/backtrace.hpp"
#include "runtime/panic/fatal_signal.hpp"
#include "runtime/panic/signal_text.hpp"

#if KESTRO_HAVE_LIBBACKTRACE
#include <backtrace.h>
#else
#include <execinfo.h>
#endif

namespace kestro::runtime::detail {

namespace {

constexpr std::size_t most_frames = 128;

struct ProgramCounters {
    std::uintptr_t pcs[most_frames];
    std::size_t count = 0;
};

// The frames from the one the signal interrupted (when it is among them) to the outermost.
std::size_t first_shown(const ProgramCounters& collected, std::uintptr_t start_pc) {
    for (std::size_t i = 0; i < collected.count; ++i) {
        if (collected.pcs[i] == start_pc) {
            return i;
        }
    }
    return 0;
}

#if KESTRO_HAVE_LIBBACKTRACE

backtrace_state* prepared_state = nullptr;

void ignore_error(void*, const char*, int) {}
int ignore_pcinfo(void*, std::uintptr_t, const char*, int, const char*) {
    return 0;
}
void ignore_syminfo(void*, std::uintptr_t, const char*, std::uintptr_t, std::uintptr_t) {}

int take_pc(void* data, std::uintptr_t pc) {
    auto& collected = *static_cast<ProgramCounters*>(data);
    if (collected.count == most_frames) {
        return 1;
    }
    collected.pcs[collected.count++] = pc;
    return 0;
}

struct FrameWriter {
    SignalText* text;
    std::size_t index = 0;
    bool named = false;
};

void write_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
    auto& writer = *static_cast<FrameWriter*>(data);
    if (symbol != nullptr) {
        writer.text->add(symbol);
        writer.named = true;
    }
}

int write_frame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
    auto& writer = *static_cast<FrameWriter*>(data);
    writer.text->add_padded_number(writer.index++, 4);
    writer.text->add(": ");
    writer.named = false;
    if (function != nullptr) {
        writer.text->add(function);
        writer.named = true;
    } else {
        backtrace_syminfo(prepared_state, pc, write_symbol, ignore_error, &writer);
    }
    if (!writer.named) {
        writer.text->add_hex(pc);
    }
    writer.text->add("\n");
    if (file != nullptr) {
        writer.text->add("             at ");
        writer.text->add(file);
        writer.text->add(":");
        writer.text->add_number(static_cast<std::uint64_t>(line < 0 ? 0 : line));
        writer.text->add("\n");
    }
    return 0;
}

#endif

}  // namespace

#if KESTRO_HAVE_LIBBACKTRACE

void prepare_signal_backtrace() {
    prepared_state = static_cast<backtrace_state*>(symbolizer_state());
    if (prepared_state != nullptr) {
        // The debug information and symbol tables are read at the first lookup: now.
        const auto here = reinterpret_cast<std::uintptr_t>(&prepare_signal_backtrace);
        backtrace_pcinfo(prepared_state, here, ignore_pcinfo, ignore_error, nullptr);
        backtrace_syminfo(prepared_state, here, ignore_syminfo, ignore_error, nullptr);
    }
}

void write_signal_backtrace(int fd, std::uintptr_t start_pc) {
    SignalText text(fd);
    text.add("stack backtrace:\n");
    if (prepared_state == nullptr) {
        return;
    }
    ProgramCounters collected;
    backtrace_simple(prepared_state, 0, take_pc, ignore_error, &collected);
    FrameWriter writer{&text};
    for (std::size_t i = first_shown(collected, start_pc); i < collected.count; ++i) {
        // The unwinder ends some stacks with a pseudo frame at the highest address.
        if (collected.pcs[i] != UINTPTR_MAX) {
            backtrace_pcinfo(prepared_state, collected.pcs[i], write_frame, ignore_error, &writer);
        }
    }
}

#else

// backtrace() loads the unwinder at its first call: that happens now, not in a handler.
void prepare_signal_backtrace() {
    void* addresses[1];
    (void)::backtrace(addresses, 1);
}

void write_signal_backtrace(int fd, std::uintptr_t start_pc) {
    void* addresses[most_frames];
    const int count = ::backtrace(addresses, static_cast<int>(most_frames));
    ProgramCounters collected;
    for (int i = 0; i < count; ++i) {
        collected.pcs[collected.count++] = reinterpret_cast<std::uintptr_t>(addresses[i]);
    }
    SignalText text(fd);
    text.add("stack backtrace:\n");
    std::size_t index = 0;
    for (std::size_t i = first_shown(collected, start_pc); i < collected.count; ++i) {
        text.add_padded_number(index++, 4);
        text.add(": ");
        text.add_hex(collected.pcs[i]);
        text.add("\n");
    }
}

#endif

}  // namespace kestro::runtime::detail
