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

// A delay, "$<" then a number of milliseconds with at most one decimal (either part may be
// missing, not both), then any of the flags "*" and "/", then ">", is an instruction to the
// output routine: it waits, it never writes the delay itself. Reports are not paced for
// terminals that need padding, so the delays are dropped; anything else that starts with "$<"
// is text and stays.
std::string without_delays(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i, 2) == "$<") {
            std::size_t j = i + 2;
            const auto digits = [&] {
                const std::size_t from = j;
                while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
                    ++j;
                }
                return j - from;
            };
            std::size_t count = digits();
            if (j < text.size() && text[j] == '.') {
                ++j;
                count += digits();
            }
            while (j < text.size() && (text[j] == '*' || text[j] == '/')) {
                ++j;
            }
            if (count > 0 && j < text.size() && text[j] == '>') {
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

IoError unexpandable() {
    return custom_error(IoErrorKind::InvalidData, "the terminal capability could not be expanded");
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
    if (reads_string_parameter(capability)) {
        return std::unexpected(unexpandable());
    }
    const std::string text(capability);
    // tiparm reads as many arguments as the string refers to (sgr refers to nine), so all nine
    // are always passed: the given parameter first, zeros for the rest. The result lives in the
    // library's static buffer until the next call; it is copied at once.
    const int p1 = parameter.value_or(0);
    const char* expanded = tiparm(text.c_str(), p1, 0, 0, 0, 0, 0, 0, 0, 0);
    if (expanded == nullptr) {
        return std::unexpected(unexpandable());
    }
    return without_delays(expanded);
}

}  // namespace kestro::runtime
