// The shared list of a concurrent run and the hand-on of slots between test threads.
#include "runner/engine/hand_on.hpp"

#include <new>

namespace kestro::runner {
namespace {

TestCompletion hand_back_notice() {
    return TestCompletion{hand_back_notice_id, TestCase{}, outcome::Ok{}, std::nullopt, {}, {}};
}

}  // namespace

HandOn::HandOn(const RunOptions& options, bool force_ignore, std::vector<Numbered> list,
               std::size_t ids, std::shared_ptr<Channel<TestCompletion>> channel,
               bool threads_hand_on)
    : options_(options),
      force_ignore_(force_ignore),
      list_(std::move(list)),
      channel_(std::move(channel)),
      threads_hand_on_(threads_hand_on),
      holds_slot_(ids, false),
      successors_(threads_hand_on ? ids : 0) {
    // Handing back must work where memory has run out.
    if (threads_hand_on) {
        refused_.reserve(list_.size());
        spare_notice_.emplace(hand_back_notice());
    }
}

std::optional<std::size_t> HandOn::take_next() {
    std::lock_guard lock(mutex_);
    // A successor taken before is reported first, when the loop takes its predecessor's end:
    // the loop's own start would otherwise be reported ahead of an earlier entry.
    if (next_ == list_.size() || unannounced_ != 0) {
        return std::nullopt;
    }
    holds_slot_[list_[next_].id] = true;
    return next_++;
}

bool HandOn::list_done() {
    std::lock_guard lock(mutex_);
    return next_ == list_.size();
}

std::optional<HandOn::Claim> HandOn::successor_of(std::size_t id) {
    if (!threads_hand_on_ || id >= successors_.size()) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    std::optional<Claim> claim = std::exchange(successors_[id], std::nullopt);
    if (claim) {
        --unannounced_;
    }
    return claim;
}

bool HandOn::give_up(std::size_t id, bool stop_run) {
    std::lock_guard lock(mutex_);
    if (threads_hand_on_ && !channel_->empty()) {
        return false;
    }
    holds_slot_[id] = false;
    stopped_ = stopped_ || stop_run;
    return true;
}

void HandOn::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

void HandOn::stop_and_send(TestCompletion notice) {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    channel_->send(std::move(notice));
}

std::vector<std::pair<std::size_t, runtime::JoinHandle>> HandOn::take_spawned() {
    std::lock_guard lock(mutex_);
    return std::exchange(spawned_, {});
}

std::vector<std::size_t> HandOn::take_refused() {
    std::lock_guard lock(mutex_);
    if (!spare_notice_) {
        spare_notice_.emplace(hand_back_notice());
    }
    std::vector<std::size_t> refused(refused_.begin(), refused_.end());
    refused_.clear();
    return refused;
}

void HandOn::wait_for_starts() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return unsettled_ == 0; });
}

bool HandOn::takes_next_locked() const {
    if (!threads_hand_on_ || stopped_ || next_ == list_.size()) {
        return false;
    }
    // Only an entry that runs on a thread of its own: anything else is the loop's to start.
    const TestCase& next = list_[next_].test_case;
    return !force_ignore_ && !next.ignore;
}

std::optional<HandOn::Claim> HandOn::end(std::size_t id,
                                         Channel<TestCompletion>::Prepared&& completion,
                                         bool may_take) {
    const bool failing = is_failing(completion.value().outcome);
    std::lock_guard lock(mutex_);
    std::optional<Claim> claim;
    if (failing && options_.stop_on_first_failure) {
        stopped_ = true;
    }
    if (may_take && holds_slot_[id] && takes_next_locked()) {
        try {
            claim = Claim{next_, std::make_shared<runtime::CaptureBuffer>(), Clock::now()};
            successors_[id] = claim;
        } catch (const std::bad_alloc&) {
            // No successor then: the loop starts the next entry once this completion is in.
            claim.reset();
        }
    }
    holds_slot_[id] = false;
    if (claim) {
        holds_slot_[list_[next_].id] = true;
        ++next_;
        ++unsettled_;
        ++unannounced_;
    }
    channel_->send(std::move(completion));
    return claim;
}

void HandOn::started(std::size_t index, runtime::JoinHandle thread) {
    {
        std::lock_guard lock(mutex_);
        try {
            spawned_.emplace_back(list_[index].id, std::move(thread));
        } catch (const std::bad_alloc&) {
            // The thread is left to end on its own (the handle detaches it).
        }
        --unsettled_;
    }
    settled_.notify_all();
}

void HandOn::refused(std::size_t index) {
    {
        std::lock_guard lock(mutex_);
        refused_.push_back(index);
        --unsettled_;
        try {
            channel_->send(hand_back_notice());
        } catch (const std::bad_alloc&) {
            // One notice is kept ready for this: the loop takes every refusal at once.
            if (spare_notice_) {
                channel_->send(std::move(*spare_notice_));
                spare_notice_.reset();
            }
        }
    }
    settled_.notify_all();
}

}  // namespace kestro::runner
