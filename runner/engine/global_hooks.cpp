// The process-wide set-ups and tear-downs: gathered from their linker section, run on the
// initial thread, each under catch_unwind so that one failing function is reported and the
// runner goes on to decide what follows.
#include <algorithm>
#include <vector>

#include "kestro/fixtures.hpp"
#include "kestro/panic.hpp"

extern "C" {
extern const kestro::runner::GlobalHook* const __start_kestro_hook_table[] __attribute__((weak));
extern const kestro::runner::GlobalHook* const __stop_kestro_hook_table[] __attribute__((weak));
}

namespace kestro::runner {
namespace {

// The hooks of one kind, in ascending byte order of name.
std::vector<const GlobalHook*> hooks_of(GlobalHook::Kind kind) {
    std::vector<const GlobalHook*> hooks;
    if (__start_kestro_hook_table != nullptr) {
        for (auto entry = __start_kestro_hook_table; entry != __stop_kestro_hook_table; ++entry) {
            if ((*entry)->kind == kind) {
                hooks.push_back(*entry);
            }
        }
    }
    std::stable_sort(hooks.begin(), hooks.end(),
                     [](const GlobalHook* a, const GlobalHook* b) { return a->name < b->name; });
    return hooks;
}

bool call(const GlobalHook& hook) {
    return runtime::catch_unwind([&] { hook.function(); }, hook.location).has_value();
}

}  // namespace

bool run_global_set_ups() {
    for (const GlobalHook* hook : hooks_of(GlobalHook::Kind::SetUp)) {
        if (!call(*hook)) {
            return false;
        }
    }
    return true;
}

bool run_global_tear_downs() {
    bool all_returned = true;
    const std::vector<const GlobalHook*> hooks = hooks_of(GlobalHook::Kind::TearDown);
    for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook) {
        all_returned = call(**hook) && all_returned;
    }
    return all_returned;
}

}  // namespace kestro::runner
