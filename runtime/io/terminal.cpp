// Terminal descriptions come from the system's terminfo library (libtinfo), opened the first time
// a description is needed: a run whose output goes to no terminal never loads it, and start-up
// has one shared library less to map and relocate. Its setupterm keeps the loaded description in
// the library's global `cur_term`, so every lookup copies what it needs and frees the description
// again before returning; callers keep to one thread (the report driver's), as the library itself
// is not thread-safe.
#include "runtime/io/terminal.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

// term.h defines a macro for every capability name; keep it last and use nothing of it beyond
// the functions below.
#include <curses.h>
#include <term.h>

namespace kestro::runtime {

namespace {

// The library's functions, found by name in the library once it is open; the declarations of
// term.h give their types.
struct Terminfo {
    decltype(&::setupterm) setupterm = nullptr;
    decltype(&::tigetnum) tigetnum = nullptr;
    decltype(&::tigetstr) tigetstr = nullptr;
    decltype(&::set_curterm) set_curterm = nullptr;
    decltype(&::del_curterm) del_curterm = nullptr;
    decltype(&::tiparm) tiparm = nullptr;
};

template <class F>
bool find(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// Null when the library cannot be opened: no description loads then, as for an unknown TERM.
// The library stays open for the life of the process.
const Terminfo* terminfo() {
    static const Terminfo* const loaded = []() -> const Terminfo* {
        void* library = nullptr;
        for (const char* name : {"libtinfo.so.6", "libtinfo.so.5", "libtinfo.so"}) {
            if ((library = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) != nullptr) {
                break;
            }
        }
        if (library == nullptr) {
            return nullptr;
        }
        static Terminfo functions;
        const bool found = find(library, "setupterm", functions.setupterm) &&
                           find(library, "tigetnum", functions.tigetnum) &&
                           find(library, "tigetstr", functions.tigetstr) &&
                           find(library, "set_curterm", functions.set_curterm) &&
                           find(library, "del_curterm", functions.del_curterm) &&
                           find(library, "tiparm", functions.tiparm);
        return found ? &functions : nullptr;
    }();
    return loaded;
}

// tigetstr gives NULL for an absent capability and (char*)-1 for a name that is not a string
// capability; both mean "the description does not have it".
std::optional<std::string> string_capability(const Terminfo& library, const char* name) {
    const char* value = library.tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) {
        return std::nullopt;
    }
    return std::string(value);
}

// "%s" and "%l" make the library read a parameter as a string pointer; the parameters here are
// numbers, so such a capability (never found in a colour capability of a sane description) would
// make it read through an integer. It is refused as invalid data instead.
bool reads_string_parameter(std::string_view capability) {
    for (std::size_t i = 0; i < capability.size(); ++i) {
        if (capability[i] != '%') {
            continue;
        }
        std::size_t j = i + 1;
        if (j < capability.size() && capability[j] == '%') {
            i = j;  // "%%" is a literal percent sign
            continue;
        }
        // printf-style flags, width and precision may stand between '%' and the conversion.
        while (j < capability.size() &&
               std::string_view(":-+# .0123456789").find(capability[j]) != std::string_view::npos) {
            ++j;
        }
        if (j < capability.size() && (capability[j] == 's' || capability[j] == 'l')) {
            return true;
        }
    }
    return false;
}

// The length of the delay "$<N>" at `at` (N: digits, a decimal point and more digits, then the
// flags '*' and '/' in any order), or 0 when none starts there. A delay tells the program that
// sends the string to a slow terminal to wait; it is never meant to reach the terminal. The report
// does not wait: written as text, the delay would show after every coloured word.
std::size_t delay_length_at(std::string_view text, std::size_t at) {
    if (!text.substr(at).starts_with("$<")) {
        return 0;
    }
    std::size_t i = at + 2;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return 0;
    }
    while (i < text.size() && (text[i] == '*' || text[i] == '/')) {
        ++i;
    }
    return i < text.size() && text[i] == '>' ? i + 1 - at : 0;
}

std::string without_delays(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t delay = delay_length_at(text, i); delay != 0) {
            i += delay;
        } else {
            result.push_back(text[i++]);
        }
    }
    return result;
}

IoError unexpandable() {
    return custom_error(IoErrorKind::InvalidData, "the terminal capability could not be expanded");
}

}  // namespace

std::optional<TerminalDescription> load_terminal_description(std::string_view term) {
    if (term.empty()) {
        return std::nullopt;
    }
    const Terminfo* library = terminfo();
    if (library == nullptr) {
        return std::nullopt;
    }
    const std::string name(term);
    int error = 0;
    // The descriptor only serves the library's own screen-size queries; a missing or non-terminal
    // descriptor is fine. Passing &error keeps setupterm from printing or exiting on failure.
    if (library->setupterm(name.c_str(), STDOUT_FILENO, &error) != OK) {
        return std::nullopt;
    }
    TerminalDescription description;
    const int colors = library->tigetnum("colors");
    description.colors = colors >= 0 ? colors : -1;
    description.setaf = string_capability(*library, "setaf");
    description.setab = string_capability(*library, "setab");
    description.sgr0 = string_capability(*library, "sgr0");
    description.sgr = string_capability(*library, "sgr");
    description.op = string_capability(*library, "op");
    TERMINAL* loaded = library->set_curterm(nullptr);
    library->del_curterm(loaded);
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
    if (reads_string_parameter(capability)) {
        return std::unexpected(unexpandable());
    }
    const Terminfo* library = terminfo();
    if (library == nullptr) {
        return std::unexpected(unexpandable());
    }
    const std::string text(capability);
    // tiparm reads as many arguments as the string refers to (sgr refers to nine), so all nine
    // are always passed: the given parameter first, zeros for the rest. The result lives in the
    // library's static buffer until the next call; it is copied at once.
    const int p1 = parameter.value_or(0);
    const char* expanded = library->tiparm(text.c_str(), p1, 0, 0, 0, 0, 0, 0, 0, 0);
    if (expanded == nullptr) {
        return std::unexpected(unexpandable());
    }
    return without_delays(expanded);
}

}  // namespace kestro::runtime
