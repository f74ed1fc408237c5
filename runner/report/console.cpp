// The output channel. Every piece goes out in one write_stdout call (or one writer call), which
// writes straight to the descriptor: there is no buffer on this side, so a piece is flushed as
// soon as the call returns.
#include "runner/report/console.hpp"

#include <string>

#include "runtime/io/capture.hpp"
#include "runtime/process/process.hpp"

namespace kestro::runner {

namespace {

// TERM names a description that loads: Styled with it. TERM names none, but the console is
// mintty: Styled with the built-in description. Anything else: Plain.
std::optional<runtime::TerminalDescription> stdout_terminal(const std::string& term, bool mintty) {
    if (auto description = runtime::load_terminal_description(term)) {
        return description;
    }
    if (mintty) {
        return runtime::mintty_description();
    }
    return std::nullopt;
}

}  // namespace

runtime::IoStatus EventBatch::end() {
    holding_ = false;
    if (held_.empty()) {
        return {};
    }
    const runtime::IoStatus status = runtime::write_stdout(held_);
    held_.clear();
    return status;
}

runtime::IoStatus EventBatch::write(std::string_view text) {
    if (!holding_) {
        return runtime::write_stdout(text);
    }
    held_.append(text);
    return {};
}

ConsoleOutput ConsoleOutput::open_stdout(std::shared_ptr<EventBatch> batch) {
    ConsoleOutput out = open_stdout(false);
    out.writer_ = [batch = std::move(batch)](std::string_view text) { return batch->write(text); };
    return out;
}

ConsoleOutput ConsoleOutput::open_stdout(bool hold_lock) {
    ConsoleOutput out;
    out.writer_ = [](std::string_view text) { return runtime::write_stdout(text); };
    // The variables are read now, before any test case runs; the description when first needed.
    if (auto term = runtime::environment_variable("TERM")) {
        out.pending_term_ = PendingTerminal{
            std::move(*term), runtime::environment_variable("MSYSCON") == "mintty.exe"};
    }
    if (hold_lock) {
        out.held_lock_ =
            std::make_shared<std::unique_lock<std::recursive_mutex>>(runtime::stdout_mutex());
    }
    return out;
}

ConsoleOutput ConsoleOutput::to_writer(Writer writer,
                                       std::optional<runtime::TerminalDescription> terminal) {
    ConsoleOutput out;
    out.writer_ = std::move(writer);
    out.terminal_ = std::move(terminal);
    return out;
}

const std::optional<runtime::TerminalDescription>& ConsoleOutput::terminal() const {
    if (pending_term_) {
        terminal_ = stdout_terminal(pending_term_->term, pending_term_->mintty);
        pending_term_.reset();
    }
    return terminal_;
}

int ConsoleOutput::color_count() const {
    const auto& description = terminal();
    if (!description || !description->setaf || !description->setab) {
        return 0;
    }
    return description->colors > 0 ? description->colors : 0;
}

runtime::IoStatus ConsoleOutput::emit_text(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    return writer_(text);
}

runtime::IoStatus ConsoleOutput::emit_colored(std::string_view word, Color color, bool color_on) {
    if (!color_on || !terminal()) {
        return emit_text(word);
    }
    // The sequences are expanded before anything is written, and the coloured word goes out as
    // one piece, so a failed expansion leaves nothing half-written.
    std::string piece;
    const int number = static_cast<int>(color);
    if (number < color_count()) {
        auto set = runtime::expand_capability(*terminal_->setaf, number);
        if (!set) {
            return std::unexpected(set.error());
        }
        piece += *set;
    }
    piece += word;
    for (const auto* reset : {&terminal_->sgr0, &terminal_->sgr, &terminal_->op}) {
        if (reset->has_value()) {
            auto text = runtime::expand_capability(**reset);
            if (!text) {
                return std::unexpected(text.error());
            }
            piece += *text;
            break;
        }
    }
    return writer_(piece);
}

}  // namespace kestro::runner
