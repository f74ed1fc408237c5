// The HTML report's formatter: keeps each result, writes the page when the run finishes.
#include "runner/formats/html.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "runner/overloaded.hpp"

namespace kestro::runner {

namespace {

// An argument as a POSIX shell reads it back: as it is when it holds only harmless characters,
// otherwise between single quotes.
std::string shell_word(std::string_view arg) {
    // An empty argument is not plain: it has to be written as '' or it would vanish from the
    // command line.
    const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_./=:,+-@%").find(c) != std::string_view::npos;
    });
    if (plain) {
        return std::string(arg);
    }
    std::string quoted = "'";
    for (const char c : arg) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The outcome codes the page's script knows: passed, failed, ignored, measured.
char outcome_code(const TestOutcome& outcome) {
    // The generic case makes every other alternative a failure, including one added to TestOutcome
    // later. `on_test_finished` tests for this 'f' to decide on details.
    return std::visit(Overloaded{
                          [](const outcome::Ok&) { return 'p'; },
                          [](const outcome::Ignored&) { return 'i'; },
                          [](const outcome::Bench&) { return 'm'; },
                          [](const auto&) { return 'f'; },
                      },
                      outcome);
}

std::string failure_message(const TestCase& test_case, const TestOutcome& outcome) {
    // Outcomes without a case of their own, other failures among them, give an empty message.
    return std::visit(
        Overloaded{
            [](const outcome::FailedWithMessage& failed) { return failed.message; },
            [](const outcome::TimedFail&) { return std::string("time limit exceeded"); },
            [&](const outcome::Ignored&) { return test_case.ignore_message.value_or(""); },
            [](const auto&) { return std::string(); },
        },
        outcome);
}

}  // namespace

HtmlRunInfo html_run_info(const RunOptions& options) {
    HtmlRunInfo info;
    info.slots = effective_thread_count(options);
    info.processes = options.isolate_in_processes;
    // Linux ends each argument in this file with a zero byte. If it cannot be opened, `args` is
    // empty and so is the command line.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(cmdline)),
                           std::istreambuf_iterator<char>());
    // Two zero bytes in a row enclose an empty argument, which is kept: a, zero, zero, b, zero
    // reads as a '' b. The last zero ends the loop and adds no word.
    for (std::size_t start = 0; start < args.size();) {
        std::size_t end = args.find('\0', start);
        if (end == std::string::npos) {
            end = args.size();
        }
        if (!info.command_line.empty()) {
            info.command_line += ' ';
        }
        info.command_line += shell_word(std::string_view(args).substr(start, end - start));
        start = end + 1;
    }
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no terminating zero, so its result has to bound the copy. On failure the
    // executable stays empty.
    if (length > 0) {
        info.executable.assign(path, static_cast<std::size_t>(length));
    }
    return info;
}

// The escaped copies read `info_`, not the parameter, which has been moved from by then. This
// relies on `info_` being declared before them.
HtmlReport::HtmlReport(ConsoleOutput out, HtmlRunInfo info)
    : out_(std::move(out)),
      info_(std::move(info)),
      run_start_(RunClock::now()),
      command_html_(escape_html_text(info_.command_line)),
      executable_html_(escape_html_text(info_.executable)) {}

std::int64_t HtmlReport::since_start(RunClock::time_point at) const {
    // A time before the run's start counts as 0, so a row has no negative offsets.
    return std::max<std::int64_t>(0, (at - run_start_).count());
}

runtime::IoStatus HtmlReport::on_run_start(std::size_t test_count,
                                           std::optional<std::uint64_t> shuffle_seed) {
    run_start_ = RunClock::now();
    shuffle_seed_ = shuffle_seed;
    rows_.reserve(test_count);
    return {};
}

runtime::IoStatus HtmlReport::on_test_start(const TestCase& test_case) {
    started_.insert_or_assign(test_case.name.text, RunClock::now());
    return {};
}

void HtmlReport::on_test_span(const TestSpan& span) {
    // Held for the next `on_test_finished`, which takes the slot and times from it and clears it,
    // so a span has to arrive before its own test's finish.
    span_ = span;
}

runtime::IoStatus HtmlReport::on_test_finished(const TestCase& test_case,
                                               const TestOutcome& outcome, std::optional<Duration>,
                                               std::string_view captured_output,
                                               const RunTally& tally) {
    const auto start_seen = started_.find(test_case.name.text);
    RunClock::time_point started = span_.started;
    // A default time point means the span brought no start; the one noted by `on_test_start` then
    // stands in.
    if (started == RunClock::time_point{} && start_seen != started_.end()) {
        started = start_seen->second;
    }
    const RunClock::time_point ended =
        span_.ended == RunClock::time_point{} ? RunClock::now() : span_.ended;
    // Erased only after its time was read, as erasing invalidates the iterator. What stays in the
    // map are tests that have not finished.
    if (start_seen != started_.end()) {
        started_.erase(start_seen);
    }
    Row row{test_case.name.text,  outcome_code(outcome), span_.slot,
            since_start(started), since_start(ended),    std::nullopt};
    // Start and end may come from different sources, so the end is raised to the start if it lies
    // before it.
    row.end = std::max(row.end, row.start);
    // Cleared once the row has its slot and times, or a later test without a span would inherit
    // them.
    span_ = {};

    if (const auto* bench = std::get_if<outcome::Bench>(&outcome)) {
        benches_.push_back(Bench{test_case.name.text, bench->measurement.summary,
                                 bench->measurement.mb_per_second});
    }
    // A failure always has its details; any other outcome when the run shows what it printed.
    const bool failed = row.outcome == 'f';
    const bool shows_output = !captured_output.empty() && (failed || tally.show_passing_output);
    if (failed || shows_output) {
        // Taken before the push, so it is the index the new detail is about to get: 0 for the
        // first.
        row.detail = details_.size();
        details_.push_back(render_html_detail(
            *row.detail, Detail{test_case.name.text, row.outcome,
                                failed ? failure_message(test_case, outcome) : std::string(),
                                shows_output ? std::string(captured_output) : std::string()}));
    }
    // The separator goes before each entry, so the text has no trailing comma whenever a crash
    // cuts the run short. The row is rendered here, before it is moved into `rows_`.
    crash_rows_ += crash_rows_.empty() ? "\n" : ",\n";
    crash_rows_ += render_html_row(row);
    rows_.push_back(std::move(row));
    return {};
}

runtime::IoResult<bool> HtmlReport::on_run_finish(const RunTally& tally) {
    const std::string page =
        render_html_page(HtmlPage{info_, tally, shuffle_seed_, rows_, details_, benches_});
    if (auto status = out_.emit_text(page); !status) {
        return std::unexpected(std::move(status.error()));
    }
    // A page that could not be written is returned as an error above; false means it was written
    // but tests failed.
    return tally.failed == 0;
}

}  // namespace kestro::runner
