// The calling thread's slice, through sched_getattr / sched_setattr (wake_latency.hpp).
#include "runtime/threads/wake_latency.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro::runtime {
namespace {

// struct sched_attr of the kernel's interface (the C library has no declaration of its own).
struct SchedAttr {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
    std::uint32_t sched_util_min;
    std::uint32_t sched_util_max;
};

// The shortest slice the kernel grants a normal thread.
constexpr std::uint64_t short_slice_ns = 100'000;

bool get_attr(SchedAttr& attr) {
    attr = SchedAttr{};
    return ::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

bool set_attr(SchedAttr& attr) {
    attr.size = sizeof attr;
    return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace

QuickWakeScope::QuickWakeScope() noexcept {
    SchedAttr attr;
    if (!get_attr(attr) || (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH)) {
        return;
    }
    // A kernel without slices of its own tells no runtime for a normal thread.
    if (attr.sched_runtime <= short_slice_ns) {
        return;
    }
    policy_ = attr.sched_policy;
    nice_ = attr.sched_nice;
    attr.sched_flags = 0;
    attr.sched_runtime = short_slice_ns;
    set_ = set_attr(attr);
}

QuickWakeScope::~QuickWakeScope() {
    if (!set_) {
        return;
    }
    SchedAttr attr{};
    attr.sched_policy = policy_;
    attr.sched_nice = nice_;
    attr.sched_runtime = 0;  // the default slice
    (void)set_attr(attr);
}

}  // namespace kestro::runtime
