// Starts a test case on a thread, capturing into a buffer the run loop can read when it stops it.
#include "runner/engine/starter.hpp"

#include <memory>
#include <utility>

namespace kestro::runner {

StartedTest start_for_run(const RunOptions& options, bool force_ignore, std::size_t id,
                          TestCase test_case, CompletionSender sender) {
    auto buffer = std::make_shared<runtime::CaptureBuffer>();
    StartedTest started;
    started.thread =
        start_test_case(options, force_ignore, id, std::move(test_case), std::move(sender), buffer);
    started.stop = [buffer] { return buffer->contents(); };
    return started;
}

std::string timed_out_message(const TestTimeout& timeout) {
    return "timed out after " + timeout.text + "s";
}

}  // namespace kestro::runner
