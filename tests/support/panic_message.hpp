// Test helper: the message of the panic a function raises, caught, with the hook quiet.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kestro/panic.hpp"
#include "runtime/panic/panic_hook.hpp"

namespace kestro::testing {

inline std::optional<std::string> panic_message_of(const std::function<void()>& f) {
    std::optional<std::string> message;
    (void)runtime::take_hook();
    runtime::set_hook(
        [&](const runtime::PanicInfo& info) { message = std::string(info.payload.message()); });
    (void)runtime::catch_unwind(f);
    (void)runtime::take_hook();
    return message;
}

}  // namespace kestro::testing
