// What a failed check says beyond its values: the message written after the check's operands,
// and the scopes active on the thread (KESTRO_SCOPE, a table's row, a typed test's type).
//
// A message is a string literal in which each "{}" takes the next argument, printed by
// print_value.hpp's rules ("{{" and "}}" are braces); the count of placeholders and arguments is
// checked when the check compiles. A check builds its message only when it fails: the arguments
// are evaluated then, within the check's own full-expression.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestro/print_value.hpp"

namespace kestro::runtime::detail {

// Not defined: called only while a message format is checked at compile time, so that the error
// names what is wrong.
void kestro_message_has_a_lone_brace_use_double_braces_for_one();
void kestro_message_placeholders_differ_from_its_arguments();

consteval void check_message_format(std::string_view format, std::size_t arguments) {
    std::size_t placeholders = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const bool doubled = i + 1 < format.size() && format[i + 1] == format[i];
        if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}') {
            ++placeholders;
            ++i;
        } else if ((format[i] == '{' || format[i] == '}') && doubled) {
            ++i;
        } else if (format[i] == '{' || format[i] == '}') {
            kestro_message_has_a_lone_brace_use_double_braces_for_one();
        }
    }
    if (placeholders != arguments) {
        kestro_message_placeholders_differ_from_its_arguments();
    }
}

// A message format for the arguments Args, checked when it is built from a literal.
template <class... Args>
class MessageFormat {
  public:
    consteval MessageFormat(const char* format)  // NOLINT: implicit from a string literal
        : format_(format) {
        check_message_format(format_, sizeof...(Args));
    }
    constexpr std::string_view text() const { return format_; }

  private:
    std::string_view format_;
};

// One argument of a message, as the out-of-line formatter sees it.
struct MessageArgument {
    const void* value;
    void (*write)(std::ostream&, const void*);
};

template <class T>
void write_message_argument(std::ostream& out, const void* value) {
    const T& argument = *static_cast<const T*>(value);
    if constexpr (std::is_volatile_v<T>) {
        print_value(out, static_cast<std::remove_cv_t<T>>(argument));
    } else {
        print_value(out, argument);
    }
}

// The format with each placeholder replaced by its argument.
std::string format_message(std::string_view format, const MessageArgument* arguments);

template <class... Args>
std::string message_text(MessageFormat<std::type_identity_t<Args>...> format,
                         const Args&... arguments) {
    const MessageArgument table[sizeof...(Args) + 1] = {
        {const_cast<const void*>(static_cast<const volatile void*>(std::addressof(arguments))),
         &write_message_argument<Args>}...,
        {nullptr, nullptr}};
    return format_message(format.text(), table);
}

// The message of one check, built when asked: a reference to the function the check's macro
// wrote, which lives as long as the check's full-expression. Empty when the check has none.
class Message {
  public:
    constexpr Message() = default;
    template <class Build>
    explicit Message(const Build& build)
        : build_(&build),
          text_([](const void* f) -> std::string { return (*static_cast<const Build*>(f))(); }) {}

    explicit operator bool() const { return text_ != nullptr; }
    std::string text() const { return text_(build_); }

  private:
    const void* build_ = nullptr;
    std::string (*text_)(const void*) = nullptr;
};

// A line of context for every check that fails on this thread while it is alive, and on the
// threads spawned meanwhile; scopes nest, innermost last in a report.
class Scope {
  public:
    explicit Scope(std::string text);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    const std::string& text() const { return text_; }
    const Scope* outer() const { return outer_; }

  private:
    std::string text_;
    const Scope* outer_;
};

}  // namespace kestro::runtime::detail

// The message of a check, from the arguments after its operands.
#define KESTRO_MESSAGE_(...)            \
    ::kestro::runtime::detail::Message( \
        [&]() -> std::string { return ::kestro::runtime::detail::message_text(__VA_ARGS__); })
// ", message" when the arguments hold one, else nothing. Called through KESTRO_CALL_ when the
// arguments come from another macro, so that they are expanded before they are counted.
#define KESTRO_MESSAGE_OPT_(...) __VA_OPT__(, KESTRO_MESSAGE_(__VA_ARGS__))
#define KESTRO_CALL_(macro, ...) macro(__VA_ARGS__)
#define KESTRO_FIRST_(first, ...) first
#define KESTRO_REST_(first, ...) __VA_ARGS__
#define KESTRO_JOIN2_(a, b) a##b
#define KESTRO_JOIN_(a, b) KESTRO_JOIN2_(a, b)

// KESTRO_SCOPE("reading {}", path): every check that fails from here to the end of the block
// (also on threads spawned meanwhile) prints the line ` scope: reading "config.ini"` under its
// values.
#define KESTRO_SCOPE(...)                                \
    const ::kestro::runtime::detail::Scope KESTRO_JOIN_( \
        kestro_scope_, __LINE__)(::kestro::runtime::detail::message_text(__VA_ARGS__))
