// The terminal capability description of a terminal, read through the system's terminfo library,
// and the expansion of its capability strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/io/io.hpp"

namespace kestro::runtime {

struct TerminalDescription {
    int colors = -1;  // the numeric capability "colors"; -1 when absent
    std::optional<std::string> setaf, setab, sgr0, sgr, op;
};

// Looks the terminal up in the terminfo database (the library's usual search: TERMINFO,
// ~/.terminfo, TERMINFO_DIRS, the system directories). Nothing when no description is found or
// it cannot be read.
std::optional<TerminalDescription> load_terminal_description(std::string_view term);

// The built-in description for MSYSCON=mintty.exe: 8 colours, setaf "\E[3%p1%dm", setab
// "\E[4%p1%dm", sgr0 "\E[0m".
TerminalDescription mintty_description();

// Expands a capability string with up to one parameter (terminfo's parameter language), and
// drops the padding delays "$<N>" it holds, as the system's own output routine does. An
// expansion that fails is an I/O error of the kind InvalidData.
IoResult<std::string> expand_capability(std::string_view capability,
                                        std::optional<int> parameter = std::nullopt);

}  // namespace kestro::runtime
