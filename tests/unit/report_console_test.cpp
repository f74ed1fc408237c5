// The output channel's colour rules, through fake descriptions and a real terminfo entry, and
// the choice between Styled and Plain at opening.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "runner/report/console.hpp"
#include "runtime/io/terminal.hpp"
#include "tests/unit/report_test_support.hpp"

namespace kestro::runner {
namespace {

using runtime::TerminalDescription;
using namespace test_support;

// Coloured words are written through a ConsoleOutput into a recording and compared byte for byte.
// This helper makes a new recording and channel for each call, so table rows can't affect one
// another. The first tests alter single capabilities of a fake description, where <n> sets a
// colour and </> resets it; later ones load real terminfo entries and compare them with tput. The
// last test opens standard output under changed TERM and MSYSCON values and looks only at the
// choice made, writing nothing.
std::string colored(std::optional<TerminalDescription> terminal, Color color, bool on = true) {
    auto recording = std::make_shared<Recording>();
    ConsoleOutput out = recording_output(recording, std::move(terminal));
    EXPECT_TRUE(out.emit_colored("ok", color, on));
    EXPECT_LE(recording->pieces.size(), 1u) << "a coloured word is one piece";
    return recording->text;
}

TEST(ConsoleColour, RulesOfSetAndReset) {
    // Only setab is removed, yet no colour is set: the foreground sequence is used only when both
    // setaf and setab exist. The reset does not depend on that and is still written.
    TerminalDescription no_setab = fake_terminal();
    no_setab.setab.reset();
    TerminalDescription two_colours = fake_terminal();
    // With 2 colours the usable numbers are 0 and 1, so Red (1) is set and Green (2) is not.
    two_colours.colors = 2;
    TerminalDescription no_colors_number = fake_terminal();
    // An entry without a number of colours loads as -1, as vt100 does below.
    no_colors_number.colors = -1;
    // The next three descriptions are copied from one another, so each lacks what the previous one
    // lacked: first sgr0, then also sgr, then also op. Moving a copy above a reset() would bring a
    // capability back and test a different fallback.
    TerminalDescription sgr_only = fake_terminal();
    sgr_only.sgr0.reset();
    // Printing parameters 1 and 9 makes both visible in the result: "{sgr 00}" shows that they are
    // passed as 0.
    sgr_only.sgr = "{sgr %p1%d%p9%d}";
    TerminalDescription op_only = sgr_only;
    op_only.sgr.reset();
    op_only.op = "{op}";
    TerminalDescription no_reset = op_only;
    no_reset.op.reset();

    const struct {
        const char* what;
        std::optional<TerminalDescription> terminal;
        Color color;
        bool on;
        const char* text;
    } cases[] = {
        {"plain channel", std::nullopt, Color::Green, true, "ok"},
        {"colour flag off", fake_terminal(), Color::Green, false, "ok"},
        {"styled", fake_terminal(), Color::Green, true, "<2>ok</>"},
        {"cyan", fake_terminal(), Color::Cyan, true, "<6>ok</>"},
        {"no setab: count 0, reset still written", no_setab, Color::Green, true, "ok</>"},
        {"colour number not below the count", two_colours, Color::Green, true, "ok</>"},
        {"colour number below the count", two_colours, Color::Red, true, "<1>ok</>"},
        {"no colors number", no_colors_number, Color::Red, true, "ok</>"},
        {"sgr when no sgr0, all parameters 0", sgr_only, Color::Red, true, "<1>ok{sgr 00}"},
        {"op when neither", op_only, Color::Red, true, "<1>ok{op}"},
        {"no reset at all", no_reset, Color::Red, true, "<1>ok"},
        {"built-in description", runtime::mintty_description(), Color::Yellow, true,
         "\x1b[33mok\x1b[0m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(colored(c.terminal, c.color, c.on), c.text) << c.what;
    }
}

TEST(ConsoleColour, ColourCount) {
    TerminalDescription no_setaf = fake_terminal();
    no_setaf.setaf.reset();
    // Nothing is written in this test, so an empty writer is enough.
    EXPECT_EQ(ConsoleOutput::to_writer({}, fake_terminal()).color_count(), 8);
    // The description still says 8 colours, but without setaf none can be set, so the count is 0.
    EXPECT_EQ(ConsoleOutput::to_writer({}, no_setaf).color_count(), 0);
    EXPECT_EQ(ConsoleOutput::to_writer({}, std::nullopt).color_count(), 0);
}

TEST(ConsoleColour, UnexpandableCapabilityIsInvalidDataAndWritesNothing) {
    TerminalDescription bad_set = fake_terminal();
    // %p1 pushes a number and %s wants a string, so the expansion fails.
    bad_set.setaf = "%p1%s";
    TerminalDescription bad_reset = fake_terminal();
    // The flag and width are followed by l, which is not an output conversion, so this reset can't
    // be expanded.
    bad_reset.sgr0 = "%:-5l";
    // The second description is the stricter one: its set sequence and the word are fine, and only
    // the reset fails. The recording stays empty only if the reset is expanded before the first
    // byte goes out.
    for (const auto& terminal : {bad_set, bad_reset}) {
        auto recording = std::make_shared<Recording>();
        ConsoleOutput out = recording_output(recording, terminal);
        const auto status = out.emit_colored("ok", Color::Green, true);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().kind, runtime::IoErrorKind::InvalidData);
        EXPECT_EQ(recording->text, "");
    }
}

TEST(ConsoleColour, ExpansionOfParameters) {
    EXPECT_EQ(runtime::expand_capability("a%p1%db", 6), "a6b");
    EXPECT_EQ(runtime::expand_capability("100%%"), "100%");
    // With 12 the test 12 < 8 fails, so the else branch writes 9 and then 12 - 8 = 4. A number
    // below 8 would give 3 and the number itself.
    EXPECT_EQ(runtime::expand_capability("%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;", 12), "94");
}

// A delay "$<...>" is an instruction to the program that sends the string, not text for the
// terminal; written as it stands it shows up after every coloured word.
TEST(ConsoleColour, ExpansionDropsPaddingDelays) {
    // A delay needs a number and a closing bracket; `*` and `/` may follow the number in either
    // order. Anything else, such as "$<x>", "$<>" or an unfinished "$<2", stays as text. No
    // parameter is passed, so %p1 counts as 0.
    const struct {
        const char* capability;
        const char* expanded;
    } cases[] = {
        {"\x1b[m\x0f$<2>", "\x1b[m\x0f"}, {"a$<5>b$<10.5*/>c$<.5>", "abc"},
        {"$<2*>\x1b[0m", "\x1b[0m"},      {"a$<5.55>b$<2*/>c$<3/>d$<1.5*>e$<4/*>f$<.25>", "abcdef"},
        {"cost $5", "cost $5"},           {"$<x>$<>$<2", "$<x>$<>$<2"},
        {"a%p1%d$<2>b", "a0b"},           {"US$<", "US$<"},
    };
    for (const auto& c : cases) {
        const auto expanded = runtime::expand_capability(c.capability);
        ASSERT_TRUE(expanded) << c.capability;
        EXPECT_EQ(*expanded, c.expanded) << c.capability;
    }
}

// Returns what the command writes to its standard output. If the pipe can't be opened the result
// is empty, and the exit status is not looked at, so callers must check for empty output
// themselves.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[256];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // Appending by length keeps NUL bytes that a C string would cut off.
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

// The bytes of a status word in red on real entries are those the system's own tool writes:
// with and without colours, with sgr0 of its own kind, and with delays in its sgr0 (vt100).
TEST(TerminalDescription, RealEntriesMatchTheSystemTools) {
    const struct {
        const char* term;
        int colors;
        bool has_setaf;
    } cases[] = {
        {"xterm-256color", 256, true},
        {"xterm", 8, true},
        {"linux", 8, true},
        {"vt100", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        const std::string tput = std::string("tput -T ") + c.term;
        const auto description = runtime::load_terminal_description(c.term);
        ASSERT_TRUE(description) << "the entry is part of the base terminfo set";
        EXPECT_EQ(description->colors, c.colors);
        ASSERT_EQ(description->setaf.has_value(), c.has_setaf);
        ASSERT_TRUE(description->sgr0);
        const std::string reset = command_output(tput + " sgr0");
        // Without this check, a tput that printed nothing and an expansion that failed would both
        // be empty and compare equal.
        ASSERT_FALSE(reset.empty());
        EXPECT_EQ(runtime::expand_capability(*description->sgr0).value_or(""), reset);
        // For an entry without setaf this stays empty, so the last comparison expects the word
        // followed by the reset alone.
        const std::string red = c.has_setaf ? command_output(tput + " setaf 1") : "";
        if (c.has_setaf) {
            EXPECT_EQ(runtime::expand_capability(*description->setaf, 1).value_or(""), red);
        }

        auto recording = std::make_shared<Recording>();
        ConsoleOutput out = recording_output(recording, description);
        ASSERT_TRUE(out.emit_colored("FAILED", Color::Red, true));
        EXPECT_EQ(recording->text, red + "FAILED" + reset);
    }
}

TEST(TerminalDescription, UnknownOrEmptyNameHasNone) {
    EXPECT_FALSE(runtime::load_terminal_description("no-such-terminal-kestro"));
    EXPECT_FALSE(runtime::load_terminal_description(""));
    // A terminal without colours still loads, with the capabilities it has.
    const auto dumb = runtime::load_terminal_description("dumb");
    ASSERT_TRUE(dumb);
    EXPECT_FALSE(dumb->setaf);
    EXPECT_EQ(ConsoleOutput::to_writer({}, dumb).color_count(), 0);
}

// Sets or unsets environment variables for one test, restoring them afterwards.
class ScopedEnvironment {
  public:
    // A null value unsets the variable. The old value is copied before the change, because the
    // pointer from getenv may no longer be valid after setenv or unsetenv.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        // Going backwards matters when one name was set twice: the last value restored is then the
        // one from before the first call.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            // No saved value means the variable did not exist, which differs from being set to an
            // empty string.
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ConsoleOpening, StyledOrPlainFromTermAndMsyscon) {
    // MSYSCON matters only when TERM is set but its entry can't be loaded. Then "mintty.exe"
    // brings in the built-in description with 8 colours, while "mintty" does not.
    const struct {
        const char* term;
        const char* msyscon;
        bool styled;
        int colors;
    } cases[] = {
        {nullptr, nullptr, false, 0},
        {nullptr, "mintty.exe", false, 0},
        {"xterm-256color", nullptr, true, 256},
        {"no-such-terminal-kestro", nullptr, false, 0},
        {"no-such-terminal-kestro", "mintty.exe", true, 8},
        {"no-such-terminal-kestro", "mintty", false, 0},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so the environment is restored after each row, and set before
        // the channel opens, since opening reads it.
        ScopedEnvironment env;
        env.set("TERM", c.term);
        env.set("MSYSCON", c.msyscon);
        const ConsoleOutput out = ConsoleOutput::open_stdout(false);
        // The replacement text is needed because a null const char* must not be streamed.
        EXPECT_EQ(out.is_styled(), c.styled) << (c.term ? c.term : "(unset)");
        EXPECT_EQ(out.color_count(), c.colors);
    }
}

}  // namespace
}  // namespace kestro::runner
