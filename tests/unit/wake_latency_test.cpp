#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "runtime/threads/wake_latency.hpp"

namespace {

namespace rt = kestro::runtime;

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

SchedAttr current_attr() {
    SchedAttr attr{};
    EXPECT_EQ(::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0), 0);
    return attr;
}

// What the scope leaves must be what the thread had, and what a thread started afterwards
// inherits: the run loop starts the test threads right after it.
TEST(QuickWakeScope, GivesTheThreadItsPolicyNiceAndSliceBack) {
    struct Case {
        const char* label;
        int policy;
        int nice;
    };
    const Case cases[] = {
        {"normal", SCHED_OTHER, 0},
        {"niced", SCHED_OTHER, 5},
        {"batch", SCHED_BATCH, 3},
        {"idle: left alone", SCHED_IDLE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // On a thread of its own, whose policy and nice the case may change.
        std::thread([&] {
            const sched_param param{};
            ASSERT_EQ(::sched_setscheduler(0, c.policy, &param), 0);
            SchedAttr wanted = current_attr();
            wanted.size = sizeof wanted;
            wanted.sched_nice = c.nice;
            ASSERT_EQ(::syscall(SYS_sched_setattr, 0, &wanted, 0), 0);
            const SchedAttr before = current_attr();
            {
                const rt::QuickWakeScope quick;
                const SchedAttr during = current_attr();
                EXPECT_EQ(during.sched_policy, before.sched_policy);
                EXPECT_EQ(during.sched_nice, before.sched_nice);
                // A kernel with slices of their own tells the default one as the runtime.
                if (c.policy != SCHED_IDLE && before.sched_runtime > 100'000) {
                    EXPECT_EQ(during.sched_runtime, 100'000u);
                } else {
                    EXPECT_EQ(during.sched_runtime, before.sched_runtime);
                }
            }
            for (const SchedAttr& after : {current_attr(), [] {
                                               SchedAttr child{};
                                               std::thread([&] { child = current_attr(); }).join();
                                               return child;
                                           }()}) {
                EXPECT_EQ(after.sched_policy, before.sched_policy);
                EXPECT_EQ(after.sched_nice, before.sched_nice);
                EXPECT_EQ(after.sched_runtime, before.sched_runtime);
            }
        }).join();
    }
}

}  // namespace
