// Terminal descriptions come from the system's terminfo library (libtinfo). Its setupterm keeps
// the loaded description in the library's global `cur_term`, so every lookup copies what it needs
// and frees the description again before returning; callers keep to one thread (the report
// driver's), as the library itself is not thread-safe.
#include "runtime/terminal.hpp"

#include <unistd.h>

#include <string>

// term.h defines a macro for every capability name; keep it last and use nothing of it beyond
// the functions below.
#include <curses.h>
#include <term.h>

namespace kestro::runtime {

namespace {

// tigetstr gives NULL for an absent capability and (char*)-1 for a name that is not a string
// capability; both mean "the description does not have it".
std::optional<std::string> string_capability(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

std::optional<TerminalDescription> load_terminal_description(std::string_view term) {
    if (term.empty()) {
        return std::nullopt;
    }
    const std::string name(term);
    int error = 0;
    // The descriptor only serves the library's own screen-size queries; a missing or non-terminal
    // descriptor is fine. Passing &error keeps setupterm from printing or exiting on failure.
    if (setupterm(name.c_str(), STDOUT_FILENO, &error) != OK) {
        return std::nullopt;
    }
    TerminalDescription description;
    const int colors = tigetnum("colors");
    description.colors = colors >= 0 ? colors : -1;
    description.setaf = string_capability("setaf");
    description.setab = string_capability("setab");
    description.sgr0 = string_capability("sgr0");
    description.sgr = string_capability("sgr");
    description.op = string_capability("op");
    TERMINAL* loaded = set_curterm(nullptr);
    del_curterm(loaded);
    return description;
}

TerminalDescription mintty_description() {
    TerminalDescription description;
    description.colors = 8;
    description.setaf = "\x1b[3%p1%dm";
    description.setab = "\x1b[4%p1%dm";
    description.sgr0 = "\x1b[0m";
    return description;
}

IoResult<std::string> expand_capability(std::string_view capability, std::optional<int> parameter) {
    const std::string text(capability);
    // tiparm reads as many arguments as the string refers to (sgr refers to nine), so all nine
    // are always passed: the given parameter first, zeros for the rest. The result lives in the
    // library's static buffer until the next call; it is copied at once.
    const int p1 = parameter.value_or(0);
    const char* expanded = tiparm(text.c_str(), p1, 0, 0, 0, 0, 0, 0, 0, 0);
    if (expanded == nullptr) {
        return std::unexpected(custom_error(IoErrorKind::InvalidData,
                                            "the terminal capability could not be expanded"));
    }
    return std::string(expanded);
}

}  // namespace kestro::runtime
