// Panics: the one unrecoverable failure of the current thread. A panic carries a payload (a
// text, owned or static, or any other value with a type identity), reports itself through the
// process-wide panic hook at the panic site, then unwinds as a C++ exception of the runtime's one
// panic type until catch_unwind stops it. A panic that cannot unwind (raised while the thread is
// already unwinding, or inside a NoUnwindScope) reports itself and aborts the process.
//
// The default hook writes "\nthread '{}' ({}) panicked at {}:\n{}\n" (thread name, OS thread id,
// file:line:column, message) into the thread's output capture when one is set, else on standard
// error, one report at a time. After the first report of the process, while KESTRO_BACKTRACE is
// unset or "0", it adds the line
//   "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n";
// with KESTRO_BACKTRACE set to anything else, a symbolised backtrace of the panicking thread
// follows every report instead (format in backtrace.hpp). The variable is read at the first panic.
//
// A panic that cannot unwind is reported through the hook like any other (PanicInfo::can_unwind
// is false), then ends the process with SIGABRT after one of these lines on standard error:
//   "fatal runtime error: panicked while unwinding, aborting\n"          (raised while unwinding)
//   "fatal runtime error: panic in a scope that cannot unwind, aborting\n" (in a NoUnwindScope)
//   "fatal runtime error: panicked while processing a panic, aborting\n"  (raised by the hook)
//   "fatal runtime error: a panic reached a function that cannot unwind, aborting\n"
// The last comes from process start-up's std::terminate handler, for a panic thrown through a
// noexcept function; it first writes the thread's captured output to standard output, since the
// report is in it.
#pragma once

#include <cxxabi.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace kestro::runtime {

// A 128-bit identity of a type, stable within one build of a program.
struct TypeId {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend bool operator==(const TypeId&, const TypeId&) = default;
};

// "TypeId(0x" followed by 32 lower-case hexadecimal digits and ")".
std::string type_id_text(TypeId id);

namespace detail {
TypeId type_id_from_name(std::string_view type_name);
}

template <class T>
TypeId type_id_of() {
    return detail::type_id_from_name(typeid(T).name());
}

// What a panic carries.
class PanicPayload {
  public:
    static PanicPayload from_static(std::string_view static_text);
    static PanicPayload from_string(std::string text);
    template <class T>
    static PanicPayload from_value(T value) {
        PanicPayload p;
        p.form_ = Form::Value;
        p.value_ = std::make_shared<const std::decay_t<T>>(std::move(value));
        p.type_ = type_id_of<std::decay_t<T>>();
        p.type_name_ = typeid(std::decay_t<T>).name();
        return p;
    }

    // The text of a text payload (owned or static); nothing for any other value.
    std::optional<std::string_view> text() const;
    TypeId type_id() const { return type_; }
    // The message a report shows: the text, or "non-text panic payload" for any other value.
    std::string_view message() const;
    // The value of a non-text payload, when it is a T.
    template <class T>
    const T* value_if() const {
        return type_ == type_id_of<T>() ? static_cast<const T*>(value_.get()) : nullptr;
    }

  private:
    enum class Form { Static, Owned, Value };
    Form form_ = Form::Static;
    std::string_view static_text_;
    std::string owned_;
    std::shared_ptr<const void> value_;
    TypeId type_;
    const char* type_name_ = "";
};

// The exception type that carries a panic while it unwinds. Only the runtime throws it and only
// catch_unwind should catch it.
// Its constructors and destructor keep the count that thread_panicking() reads.
class Panic {
  public:
    explicit Panic(PanicPayload payload);
    Panic(const Panic& other);
    Panic(Panic&& other) noexcept;
    Panic& operator=(const Panic&) = default;
    Panic& operator=(Panic&&) = default;
    ~Panic();
    const PanicPayload& payload() const& { return payload_; }
    PanicPayload&& payload() && { return std::move(payload_); }

  private:
    PanicPayload payload_;
};

// Reports through the hook, then throws Panic, or aborts when the panic cannot unwind.
[[noreturn]] void begin_panic(PanicPayload payload, std::source_location location);

[[noreturn]] inline void panic(std::string message,
                               std::source_location location = std::source_location::current()) {
    begin_panic(PanicPayload::from_string(std::move(message)), location);
}
[[noreturn]] inline void panic_static(
    std::string_view static_text, std::source_location location = std::source_location::current()) {
    begin_panic(PanicPayload::from_static(static_text), location);
}
template <class T>
[[noreturn]] void panic_any(T value,
                            std::source_location location = std::source_location::current()) {
    begin_panic(PanicPayload::from_value(std::move(value)), location);
}

// True while this thread unwinds a panic: from the throw until a handler has caught it.
bool thread_panicking();

// While alive, a panic on this thread cannot unwind: it reports and aborts.
class NoUnwindScope {
  public:
    NoUnwindScope();
    ~NoUnwindScope();
    NoUnwindScope(const NoUnwindScope&) = delete;
    NoUnwindScope& operator=(const NoUnwindScope&) = delete;
};

namespace detail {
// Turns an exception that is not a panic into one: reports it through the hook as a panic at
// `location` with the message "uncaught exception of type {type}: {what}" for a std::exception,
// "uncaught exception of type {type}" for any other type ({type} demangled, e.g.
// "std::runtime_error"), and returns its payload.
PanicPayload foreign_exception_payload(std::exception_ptr error, std::source_location location);

// Inside a catch (...) handler: rethrows the exception being handled when it is the forced
// unwinding of thread cancellation (pthread_exit), which must reach the thread's end; returns
// for any other.
void rethrow_if_forced_unwind();
}  // namespace detail

// Calls f, stopping any panic (and any other exception, which becomes a panic) at this frame.
template <class F>
auto catch_unwind(F&& f, std::source_location location = std::source_location::current())
    -> std::expected<std::invoke_result_t<F>, PanicPayload> {
    using R = std::invoke_result_t<F>;
    try {
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)();
            return {};
        } else {
            return std::forward<F>(f)();
        }
    } catch (Panic& p) {
        return std::unexpected(std::move(p).payload());
    } catch (...) {
        detail::rethrow_if_forced_unwind();
        return std::unexpected(
            detail::foreign_exception_payload(std::current_exception(), location));
    }
}

}  // namespace kestro::runtime

// The names a test uses.
namespace kestro {
using runtime::catch_unwind;
using runtime::panic;
using runtime::panic_any;
using runtime::PanicPayload;
}  // namespace kestro
