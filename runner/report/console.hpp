// The output channel of the reports: standard output, Styled (with the terminal description of
// TERM, able to set and reset the foreground colour) or Plain. Every piece is written whole and
// flushed at once, through the stdout lock of the print facilities; in list mode the lock is
// held for the whole listing. Tests may direct a channel into a function instead.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/io/io.hpp"
#include "runtime/io/terminal.hpp"

namespace kestro::runner {

enum class Color : int { Red = 1, Green = 2, Yellow = 3, Cyan = 6 };

// Standard output's pieces held while one run event is handled and written in one go when it
// ends: a result line is one system call of the run loop's thread instead of one per piece, and
// no test's uncaptured output lands inside it. Outside an event, pieces go straight out.
class EventBatch {
  public:
    void begin() { holding_ = true; }
    // Writes what was held; the first error of the event's pieces.
    runtime::IoStatus end();
    runtime::IoStatus write(std::string_view text);

  private:
    bool holding_ = false;
    std::string held_;
};

class ConsoleOutput {
  public:
    using Writer = std::function<runtime::IoStatus(std::string_view)>;

    // Decides Styled or Plain from TERM and MSYSCON. With hold_lock, standard output stays
    // locked until the channel is dropped.
    static ConsoleOutput open_stdout(bool hold_lock);
    // The same, writing through `batch`.
    static ConsoleOutput open_stdout(std::shared_ptr<EventBatch> batch);

    // A channel into a writer (tests), styled when a description is given.
    static ConsoleOutput to_writer(Writer writer,
                                   std::optional<runtime::TerminalDescription> terminal);

    bool is_styled() const { return terminal().has_value(); }
    // The colour count of a Styled channel: "colors" when both setaf and setab exist, else 0.
    int color_count() const;

    runtime::IoStatus emit_text(std::string_view text);
    // With colour on and a Styled channel: set colour, word, reset; otherwise the word alone.
    runtime::IoStatus emit_colored(std::string_view word, Color color, bool color_on);

  private:
    // Standard output's description is loaded at first use: a run with colour off never reads
    // it.
    const std::optional<runtime::TerminalDescription>& terminal() const;

    Writer writer_;
    mutable std::optional<runtime::TerminalDescription> terminal_;
    struct PendingTerminal {
        std::string term;  // TERM
        bool mintty;       // MSYSCON names mintty
    };
    mutable std::optional<PendingTerminal> pending_term_;
    std::shared_ptr<std::unique_lock<std::recursive_mutex>> held_lock_;
};

}  // namespace kestro::runner
