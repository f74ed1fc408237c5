// KESTRO_ASSERT_THROWS and KESTRO_ASSERT_NO_THROW: what the statement threw, and the message of a
// check that failed.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "kestro/checks.hpp"

namespace kestro::runtime::detail {
namespace {

// What went wrong, from the handler that saw it to the report after the statement.
std::string& failure_detail() {
    // One per thread: the handler that fills it and the report that empties it must run on the
    // same thread.
    thread_local std::string detail;
    return detail;
}

// Without memory for the details the report goes without them: the check fails all the same.
template <class Detail>
void keep_detail(Detail detail) noexcept {
    // The callers are noexcept, so an exception escaping from building the text would end the
    // process. The detail is built inside the try for that reason, which is why it comes as a
    // callable and not as a finished string.
    try {
        failure_detail() = detail();
    } catch (...) {
        failure_detail().clear();
    }
}

std::string taken_detail() {
    std::string detail = std::move(failure_detail());
    // A moved-from string has an unspecified value; clearing it keeps this failure's text out of a
    // later report.
    failure_detail().clear();
    return detail;
}

std::string demangled(const char* name) {
    int status = 0;
    // The buffer comes from malloc, so the pointer's deleter is free. If demangling fails, the raw
    // name is returned.
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

std::string what_line(std::string_view what) {
    return "\n what(): " + show_value(what);
}

std::string with_in_what(std::string_view expected_what) {
    return " with " + show_value(expected_what) + " in what()";
}

// "assertion failed: `{statement}` throws `{type}`[ with "{text}" in what()]" and what was seen.
// After thrown_without_text, the kept details begin with the expected text.
std::string throws_message(int state, std::string_view statement, std::string_view type,
                           const std::string_view* expected_what) {
    std::string text = "assertion failed: `";
    text.append(statement);
    text.append("` throws `");
    text.append(type);
    text.append("`");
    // In the thrown_without_text state the expected text comes from taken_detail below; adding it
    // here too would print it twice.
    if (expected_what != nullptr && state != thrown_without_text) {
        text += with_in_what(*expected_what);
    }
    // No handler ran in this case, so the kept detail is not read.
    if (state == nothing_thrown) {
        return text + "\n nothing was thrown";
    }
    return text + taken_detail();
}

std::string no_throw_message(std::string_view statement) {
    std::string text = "assertion failed: `";
    text.append(statement);
    text.append("` does not throw");
    return text + taken_detail();
}

}  // namespace

// Looks for the expected text anywhere in what(), so "range" accepts "index out of range". Only a
// mismatch stores a detail, for throws_message to pick up afterwards.
int caught_expected(const std::exception* error, std::string_view expected_what) noexcept {
    const std::string_view what = error->what();
    if (what.find(expected_what) != std::string_view::npos) {
        return thrown_as_expected;
    }
    keep_detail([&] { return with_in_what(expected_what) + what_line(what); });
    return thrown_without_text;
}

// Overload for a caught object that is not handed over as a std::exception: there is no what() to
// search, so an expected text can never be found.
int caught_expected(const void*, std::string_view expected_what) noexcept {
    keep_detail(
        [&] { return with_in_what(expected_what) + "\n the exception thrown has no what()"; });
    return thrown_without_text;
}

// Must be called from inside a handler: the bare throw below rethrows the exception being handled,
// and with none it would call std::terminate.
int caught_other() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    // The type is null for exceptions the C++ runtime has no type for, such as those raised by
    // another language.
    std::string detail =
        "\n thrown: " + (type != nullptr ? demangled(type->name()) : std::string("unknown"));
    try {
        // Rethrowing sorts the exception by type without the caller knowing it. The order of the
        // handlers matters, since the first that fits is taken.
        throw;
    } catch (const Panic&) {
        // A panic is not a result of the statement to be reported here; it travels on to whoever
        // handles panics.
        throw;
    } catch (const abi::__forced_unwind&) {
        // glibc unwinds a cancelled or exiting thread this way, and it aborts the process if a
        // handler swallows the unwinding.
        throw;
    } catch (const std::exception& error) {
        detail += what_line(error.what());
    } catch (...) {
    }
    // Stored only after the handlers, so a panic or forced unwind passing through leaves the kept
    // detail untouched.
    failure_detail() = std::move(detail);
    return thrown_otherwise;
}

void throws_failed(int state, std::string_view statement, std::string_view type,
                   std::source_location location, Message message) {
    // The null pointer means that the check named no expected text, so the message has no "with
    // ... in what()" part.
    check_failed(throws_message(state, statement, type, nullptr), location, message);
}

void throws_failed(int state, std::string_view statement, std::string_view type,
                   std::source_location location, std::string_view expected_what, Message message) {
    check_failed(throws_message(state, statement, type, &expected_what), location, message);
}

void throws_failed_nonfatal(int state, std::string_view statement, std::string_view type,
                            std::source_location location, Message message) {
    check_failed_nonfatal(throws_message(state, statement, type, nullptr), location, message);
}

void throws_failed_nonfatal(int state, std::string_view statement, std::string_view type,
                            std::source_location location, std::string_view expected_what,
                            Message message) {
    check_failed_nonfatal(throws_message(state, statement, type, &expected_what), location,
                          message);
}

void no_throw_failed(std::string_view statement, std::source_location location, Message message) {
    // The message takes the detail kept by the handler and empties it, so it can be built only
    // once per failure.
    check_failed(no_throw_message(statement), location, message);
}

void no_throw_failed_nonfatal(std::string_view statement, std::source_location location,
                              Message message) {
    check_failed_nonfatal(no_throw_message(statement), location, message);
}

}  // namespace kestro::runtime::detail
