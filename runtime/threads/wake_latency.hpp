// A short time slice for a thread while it sleeps waiting for another thread's work to end. Woken
// while every processor runs a thread on a full slice, it then takes one at once (the scheduler
// lets a thread with a shorter slice go first) instead of waiting up to a whole slice behind
// it. The thread's own slice comes back before it goes on, so nothing it starts inherits the
// short one. Where the kernel has no slices of that kind, or the thread is not under the normal
// policies, nothing changes. The slice given back is the kernel's default.
#pragma once

#include <cstdint>

namespace kestro::runtime {

class QuickWakeScope {
  public:
    QuickWakeScope() noexcept;
    ~QuickWakeScope();
    QuickWakeScope(const QuickWakeScope&) = delete;
    QuickWakeScope& operator=(const QuickWakeScope&) = delete;

  private:
    bool set_ = false;
    // What the thread had, as sched_getattr tells it.
    std::uint32_t policy_ = 0;
    std::int32_t nice_ = 0;
};

}  // namespace kestro::runtime
