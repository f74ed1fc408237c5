// The test list of a concurrent run, and test threads that start their successors. Without a
// hand-on, the end of a test case wakes the run loop, which starts the next thread, which the
// system then places: three scheduling waits per test case, on a machine whose processors are
// all busy with test threads. With one, the ending test case's thread takes the next entry of
// the list and starts its thread itself; the loop learns of it from that test case's completion
// and reports the start right after it, as if it had made it itself.
//
// What keeps the loop's rules:
// - every claim of an entry, and every message that ends the taking from the channel (a failure
//   when the run stops at the first one, the interrupt notice, a timeout), is made under one
//   lock, and a claim's completion is sent under it: a claim is always ahead, in the channel, of
//   whatever stops the loop from reading further, so no successor runs without being reported;
// - only a test case that still holds its slot hands on (never one the loop gave up on), and
//   only to the very next entry of the list, so the order of starts and the thread count stay;
// - a successor whose thread could not be started is handed back to the loop, which starts it
//   the ordinary way (with what a refusal means there).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runner/cli/options.hpp"
#include "runner/engine/completion.hpp"
#include "runner/test_case.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"

namespace kestro::runner {

struct Numbered {
    std::size_t id;
    TestCase test_case;
};

// The id of the notice a test thread posts when it could not start its successor's thread.
inline constexpr std::size_t hand_back_notice_id = static_cast<std::size_t>(-2);

class HandOn {
  public:
    using Clock = std::chrono::steady_clock;

    // A successor taken by an ending test case: its place in the list, the buffer its output is
    // captured into, and when it was taken (its start, for the deadlines).
    struct Claim {
        std::size_t index = 0;
        runtime::OutputCapture buffer;
        Clock::time_point at;
    };

    // `threads_hand_on`: whether test threads take successors at all; otherwise this is only the
    // list, taken from by the loop. `ids` bounds the test case ids.
    HandOn(const RunOptions& options, bool force_ignore, std::vector<Numbered> list,
           std::size_t ids, std::shared_ptr<Channel<TestCompletion>> channel, bool threads_hand_on);
    HandOn(const HandOn&) = delete;
    HandOn& operator=(const HandOn&) = delete;

    const RunOptions& options() const { return options_; }
    bool force_ignore() const { return force_ignore_; }
    bool threads_hand_on() const { return threads_hand_on_; }
    const Numbered& entry(std::size_t index) const { return list_[index]; }
    CompletionSender sender() const { return CompletionSender(channel_); }

    // The loop's side.
    // Takes the next entry for the loop to start; nothing when the list is done, or while a
    // successor taken by a test thread waits to be reported.
    std::optional<std::size_t> take_next();
    bool list_done();
    // The successor the test case took when it ended, if any (once).
    std::optional<Claim> successor_of(std::size_t id);
    // Gives up on a test case past its timeout (it hands on to nobody from now on); with
    // `stop_run`, no test case takes a successor any more. Refused (false) while anything waits
    // in the channel: the test case may have ended, and what was sent goes first.
    bool give_up(std::size_t id, bool stop_run);
    // From now on nobody takes a successor.
    void stop();
    // The same, sending the interrupt notice under the lock.
    void stop_and_send(TestCompletion notice);
    // The threads of successors started since the last call, with their test case ids.
    std::vector<std::pair<std::size_t, runtime::JoinHandle>> take_spawned();
    // The list indices of successors whose thread could not be started.
    std::vector<std::size_t> take_refused();
    // Waits until every successor taken has been started or handed back.
    void wait_for_starts();

    // The side of a test case's thread, as it ends: sends its completion and, unless the run
    // stops or the test case gave up its slot, takes the next entry for its successor. Not
    // `may_take`: a body that ran on the loop's own thread takes nothing.
    std::optional<Claim> end(std::size_t id, Channel<TestCompletion>::Prepared&& completion,
                             bool may_take);
    void started(std::size_t index, runtime::JoinHandle thread);
    void refused(std::size_t index);

  private:
    bool takes_next_locked() const;

    RunOptions options_;
    bool force_ignore_;
    const std::vector<Numbered> list_;
    std::shared_ptr<Channel<TestCompletion>> channel_;
    bool threads_hand_on_;

    std::mutex mutex_;
    std::condition_variable settled_;
    std::size_t next_ = 0;
    bool stopped_ = false;
    std::size_t unsettled_ = 0;    // successors taken, neither started nor handed back yet
    std::size_t unannounced_ = 0;  // successors taken that the loop has not learnt of yet
    // Per test case id: whether it holds a slot it may hand on, and the successor it took.
    std::vector<bool> holds_slot_;
    std::vector<std::optional<Claim>> successors_;
    std::vector<std::pair<std::size_t, runtime::JoinHandle>> spawned_;
    std::vector<std::size_t> refused_;
    std::optional<Channel<TestCompletion>::Prepared> spare_notice_;
};

}  // namespace kestro::runner
