// Messages of checks and the scope stack of each thread. A scope is linked into its thread's stack
// by a plain pointer (no storage of the thread's own to build); a thread started with spawn
// inherits copies of the lines active where it was spawned, kept in a slot of its own.
#include "runtime/checks/check_context.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "runtime/threads/thread.hpp"
#include "runtime/threads/thread_local_slot.hpp"

namespace kestro::runtime::detail {
namespace {

constinit thread_local const Scope* innermost = nullptr;

struct InheritedTag {};
using InheritedScopes = ThreadLocalSlot<std::vector<std::string>, InheritedTag>;
// Set once the slot holds what the thread inherited, so that a thread without any never builds it.
constinit thread_local const std::vector<std::string>* inherited = nullptr;

bool scopes_active() {
    return innermost != nullptr || inherited != nullptr;
}

// The lines of the active scopes, outermost first.
std::vector<std::string> active_lines() {
    std::vector<std::string> lines;
    if (inherited != nullptr) {
        lines = *inherited;
    }
    const std::size_t own = lines.size();
    for (const Scope* scope = innermost; scope != nullptr; scope = scope->outer()) {
        lines.push_back(scope->text());
    }
    std::reverse(lines.begin() + static_cast<std::ptrdiff_t>(own), lines.end());
    return lines;
}

void pass_scopes_to_new_threads() {
    add_spawn_hook([]() -> std::function<void()> {
        if (!scopes_active()) {
            return {};
        }
        return [lines = active_lines()]() mutable {
            std::vector<std::string>& slot = InheritedScopes::get();
            slot = std::move(lines);
            inherited = &slot;
        };
    });
}

}  // namespace

Scope::Scope(std::string text) : text_(std::move(text)), outer_(innermost) {
    static const bool hooked = (pass_scopes_to_new_threads(), true);
    (void)hooked;
    innermost = this;
}

Scope::~Scope() {
    innermost = outer_;
}

std::string format_message(std::string_view format, const MessageArgument* arguments) {
    std::ostringstream out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '{' && i + 1 < format.size() && format[i + 1] == '}') {
            if (arguments->write != nullptr) {  // counted when the check compiled
                arguments->write(out, arguments->value);
                ++arguments;
            }
            ++i;
        } else if ((c == '{' || c == '}') && i + 1 < format.size() && format[i + 1] == c) {
            out << c;
            ++i;
        } else {
            out << c;
        }
    }
    return std::move(out).str();
}

bool has_context(const Message& message) {
    return static_cast<bool>(message) || scopes_active();
}

std::string with_context(std::string report, const Message& message) {
    if (message) {
        const std::size_t first_line_end = std::min(report.find('\n'), report.size());
        report.insert(first_line_end, ": " + message.text());
    }
    if (scopes_active()) {
        for (const std::string& line : active_lines()) {
            report += "\n scope: ";
            report += line;
        }
    }
    return report;
}

}  // namespace kestro::runtime::detail
