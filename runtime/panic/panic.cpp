// Panic payloads, the process-wide hook, and the decision between unwinding and aborting.
#include "kestro/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runtime/io/capture.hpp"
#include "runtime/panic/panic_abort.hpp"
#include "runtime/panic/panic_hook.hpp"
#include "runtime/threads/leaked.hpp"

namespace kestro::runtime {

namespace {

// FNV-1a over the mangled name, finished with a 64-bit mixer so that similar names spread over
// all bits. Two different offset bases give the two halves. Mangled names are unique per type,
// so the identity is stable for a build (and across builds with the same compiler).
std::uint64_t hash_name(std::string_view name, std::uint64_t basis) {
    std::uint64_t h = basis;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// The process-wide hook: null means the default hook. A shared pointer, copied under the lock
// and called outside it, so that a hook may itself replace the hook or run for a long time
// without blocking panics elsewhere. Leaked on purpose: threads still running at exit may
// panic after static destructors have run.
struct HookSlot {
    std::mutex mutex;
    std::shared_ptr<const PanicHook> hook;
};

HookSlot& hook_slot() {
    return detail::leaked_instance<HookSlot>();
}

// Per-thread panic bookkeeping. live_panics counts Panic objects alive on this thread (the
// exception object of an unwinding panic among them); a Panic handed to another thread through
// an exception_ptr may make the count of either thread drift, which the checks below tolerate.
thread_local int live_panics = 0;
thread_local int no_unwind_depth = 0;
thread_local bool running_hook = false;

std::atomic<detail::PanicReportOverride> report_override{nullptr};

void call_hook_in_force(const PanicInfo& info) {
    std::shared_ptr<const PanicHook> hook;
    {
        std::lock_guard lock(hook_slot().mutex);
        hook = hook_slot().hook;
    }
    running_hook = true;
    try {
        if (hook) {
            (*hook)(info);
        } else {
            default_hook(info);
        }
    } catch (...) {
        // A hook that throws something other than a panic loses that exception: the panic
        // itself must go on.
    }
    running_hook = false;
}

void call_hook(const PanicInfo& info) {
    if (const auto take_over = report_override.load(); take_over != nullptr) {
        if (take_over(&call_hook_in_force, info)) {
            return;
        }
    }
    call_hook_in_force(info);
}

}  // namespace

namespace detail {
void set_panic_report_override(PanicReportOverride take_over) {
    report_override.store(take_over);
}
}  // namespace detail

std::string type_id_text(TypeId id) {
    char text[64];
    std::snprintf(text, sizeof text, "TypeId(0x%016jx%016jx)", static_cast<std::uintmax_t>(id.high),
                  static_cast<std::uintmax_t>(id.low));
    return text;
}

namespace detail {
TypeId type_id_from_name(std::string_view type_name) {
    return TypeId{hash_name(type_name, 0xcbf29ce484222325ULL),
                  hash_name(type_name, 0x84222325cbf29ce4ULL)};
}
}  // namespace detail

PanicPayload PanicPayload::from_static(std::string_view static_text) {
    PanicPayload p;
    p.form_ = Form::Static;
    p.static_text_ = static_text;
    p.type_ = type_id_of<std::string_view>();
    p.type_name_ = typeid(std::string_view).name();
    return p;
}

PanicPayload PanicPayload::from_string(std::string text) {
    PanicPayload p;
    p.form_ = Form::Owned;
    p.owned_ = std::move(text);
    p.type_ = type_id_of<std::string>();
    p.type_name_ = typeid(std::string).name();
    return p;
}

std::optional<std::string_view> PanicPayload::text() const {
    switch (form_) {
        case Form::Static:
            return static_text_;
        case Form::Owned:
            return std::string_view(owned_);
        case Form::Value:
            break;
    }
    return std::nullopt;
}

std::string_view PanicPayload::message() const {
    return text().value_or("non-text panic payload");
}

void set_hook(PanicHook hook) {
    auto replacement = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
    std::lock_guard lock(hook_slot().mutex);
    hook_slot().hook = std::move(replacement);
}

PanicHook take_hook() {
    std::shared_ptr<const PanicHook> previous;
    {
        std::lock_guard lock(hook_slot().mutex);
        previous = std::move(hook_slot().hook);
        hook_slot().hook = nullptr;
    }
    if (previous) {
        return *previous;
    }
    return &default_hook;
}

Panic::Panic(PanicPayload payload) : payload_(std::move(payload)) {
    ++live_panics;
}
Panic::Panic(const Panic& other) : payload_(other.payload_) {
    ++live_panics;
}
Panic::Panic(Panic&& other) noexcept : payload_(std::move(other.payload_)) {
    ++live_panics;
}
Panic::~Panic() {
    --live_panics;
}

bool thread_panicking() {
    return live_panics > 0 && std::uncaught_exceptions() > 0;
}

NoUnwindScope::NoUnwindScope() {
    ++no_unwind_depth;
}
NoUnwindScope::~NoUnwindScope() {
    --no_unwind_depth;
}

void begin_panic(PanicPayload payload, std::source_location location) {
    if (running_hook) {
        // The hook itself failed: calling it again could only fail again.
        detail::abort_with("fatal runtime error: panicked while processing a panic, aborting\n");
    }
    // An exception thrown while another is unwinding this thread ends in std::terminate, so a
    // panic at that point (typically from a destructor) must abort here, after its report.
    const bool unwinding = std::uncaught_exceptions() > 0;
    const bool can_unwind = !unwinding && no_unwind_depth == 0;
    call_hook(PanicInfo{payload, location, can_unwind});
    if (unwinding) {
        detail::abort_with("fatal runtime error: panicked while unwinding, aborting\n");
    }
    if (!can_unwind) {
        detail::abort_with("fatal runtime error: panic in a scope that cannot unwind, aborting\n");
    }
    throw Panic(std::move(payload));
}

namespace detail {

// The dynamic type of the exception being handled, demangled; its mangled name when demangling
// fails (out of memory, or a name the demangler does not know). A foreign (non-C++) exception
// has no type.
std::string current_exception_type_name() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        return "unknown type";
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : type->name();
    std::free(demangled);
    return name;
}

// The exception object of a forced unwinding is no C++ object, so binding the reference of
// catch (abi::__forced_unwind&) to it is what the undefined-behaviour sanitizer reports as a
// reference bound to null. That handler is the one way to recognise the unwinding and the binding
// is never used, so the check is off in this function alone.
__attribute__((no_sanitize("null"))) void rethrow_if_forced_unwind() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

namespace {
// The text built by `describe`, or a static one when building it runs out of memory: the
// exception still becomes a panic, and the thread's failure reaches its report.
template <class F>
PanicPayload description(F describe) {
    try {
        return PanicPayload::from_string(describe());
    } catch (...) {
        return PanicPayload::from_static("uncaught exception (out of memory while describing it)");
    }
}
}  // namespace

PanicPayload foreign_exception_payload(std::exception_ptr error, std::source_location location) {
    PanicPayload payload = PanicPayload::from_static("uncaught exception of unknown type");
    try {
        std::rethrow_exception(error);
    } catch (const Panic& panic) {
        return panic.payload();
    } catch (const std::exception& e) {
        payload = description([&] {
            return "uncaught exception of type " + current_exception_type_name() + ": " + e.what();
        });
    } catch (...) {
        if (abi::__cxa_current_exception_type() != nullptr) {
            payload = description(
                [] { return "uncaught exception of type " + current_exception_type_name(); });
        }
    }
    call_hook(PanicInfo{payload, location, true});
    return payload;
}

}  // namespace detail

}  // namespace kestro::runtime
