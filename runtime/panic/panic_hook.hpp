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

namespace detail {
// Asked first about every panic, on the panicking thread: true when it took the report over
// (`report` writes it through the hook in force), false to let the hook report it as usual. The
// runtime's checks set it to send the report of a thread that outlived its test, whose capture
// nobody reads any more, to standard error. Set once, before the first test starts.
using PanicReportOverride = bool (*)(void (*report)(const PanicInfo&), const PanicInfo& info);
void set_panic_report_override(PanicReportOverride take_over);
}  // namespace detail

}  // namespace kestro::runtime
