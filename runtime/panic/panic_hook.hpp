// The process-wide panic hook: what reports a panic at the panic site (the default hook's
// report is described in kestro/panic.hpp). The runner replaces it for the span of a run.
#pragma once

#include <functional>
#include <source_location>

#include "kestro/panic.hpp"

namespace kestro::runtime {

struct PanicInfo {
    const PanicPayload& payload;
    std::source_location location;
    bool can_unwind;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The process-wide hook. set_hook replaces it, take_hook removes it (the default is in force
// again) and returns the one that was set; both are safe from any thread.
void set_hook(PanicHook hook);
PanicHook take_hook();
void default_hook(const PanicInfo& info);

}  // namespace kestro::runtime
