// The one rule between the run loop and the two ways of starting a test case (on a thread,
// thread_start.cpp; in a child process, process_start.cpp; chosen in placement.cpp):
//
//   Every test case started sends exactly one completion, with its id, on the run's channel.
//
// It holds however the test case ends: a pass, a failure, a panic in the body or while its thread
// ends, the runner's own work failing for lack of memory (a completion prepared before the body
// runs is sent then), a child process that crashed or could not be started. The run loop counts
// on it: it waits for one completion of each test case it started and starts the next when one
// arrives, so a missing completion hangs the run and a second one reports a test case twice.
// A test case the loop gives up on first (past its timeout) still sends its completion later;
// the loop ignores that one. The only other message on the channel is the interrupt watcher's
// notice (interrupt_notice_id).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runner/engine/channel.hpp"
#include "runner/engine/outcome.hpp"

namespace kestro::runner {

using CompletionSender = Sender<TestCompletion>;

// The run loop's record of the rule, one entry per test case id: what a completion that arrives
// means, and, in debug builds, an assertion that no starter broke the rule.
class CompletionLedger {
  public:
    enum class Arrival {
        Awaited,  // the completion of a running test case: it is reported
        Late,     // the completion of a test case the loop gave up on: it is dropped
        Broken,   // a second completion, or one of a test case never started
    };

    explicit CompletionLedger(std::size_t ids) : states_(ids, State::NotStarted) {}

    void started(std::size_t id) {
        assert(id < states_.size() && states_[id] == State::NotStarted);
        states_[id] = State::Running;
    }
    void given_up(std::size_t id) {
        assert(states_[id] == State::Running);
        states_[id] = State::GivenUp;
    }
    // Notes a completion; a broken rule is asserted in debug builds, dropped otherwise.
    Arrival arrived(std::size_t id) {
        const Arrival arrival = record(id);
        assert(arrival != Arrival::Broken && "a test case sent other than one completion");
        return arrival;
    }
    // The same without the assertion, for the ledger's own tests.
    Arrival record(std::size_t id) {
        if (id >= states_.size()) {
            return Arrival::Broken;
        }
        State& state = states_[id];
        switch (state) {
            case State::Running:
                state = State::Completed;
                return Arrival::Awaited;
            case State::GivenUp:
                state = State::Completed;
                return Arrival::Late;
            case State::NotStarted:
            case State::Completed:
                break;
        }
        return Arrival::Broken;
    }

  private:
    enum class State : std::uint8_t { NotStarted, Running, GivenUp, Completed };
    std::vector<State> states_;
};

}  // namespace kestro::runner
