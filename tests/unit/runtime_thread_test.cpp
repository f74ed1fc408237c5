/*
 * Starts real threads, joins or drops their handles and checks what the threads report back, then
 * checks how stack sizes and processor counts are worked out. Results leave a thread through
 * captured references, promises or an atomic, and a plain variable is read only after the thread
 * has been joined. The parsing helpers for stack sizes, cgroup paths and quotas take literal text,
 * so those cases do not depend on the machine. Checks against the live system mostly use bounds,
 * since page size, affinity and limits differ between hosts.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"

namespace {

namespace rt = kestro::runtime;

TEST(Spawn, JoinTellsWhetherTheBodyPanicked) {
    // The reports go into captures of the threads themselves, not onto the test's stderr.
    auto quietly = [](auto body) {
        // The body is copied into the wrapper, which outlives this call. The capture has to be set
        // before the body runs, because the body may end by throwing and nothing after it would
        // execute.
        return [body] {
            rt::set_output_capture(std::make_shared<rt::CaptureBuffer>());
            body();
        };
    };
    // A plain int is enough: the thread writes it, and join() orders that write before the read
    // below.
    int ran = 0;
    auto returns = rt::spawn("returns", 0, [&] { ran += 1; });
    ASSERT_TRUE(returns);
    EXPECT_FALSE(returns->join());
    EXPECT_EQ(ran, 1);
    // A joined handle has no thread left to wait for, so joinable() turns false.
    EXPECT_FALSE(returns->joinable());

    auto panics = rt::spawn("panics", 0, quietly([] { rt::panic_static("inside"); }));
    ASSERT_TRUE(panics);
    EXPECT_TRUE(panics->join());

    // An exception that did not come from a panic call counts the same: it stops at the thread's
    // edge and join() returns true.
    auto throws = rt::spawn("throws", 0, quietly([] { throw std::runtime_error("foreign"); }));
    ASSERT_TRUE(throws);
    EXPECT_TRUE(throws->join());
}

// The run loop relies on it: the end function is told what join() will tell, and runs only once
// the body and everything it captured are gone.
TEST(Spawn, EndFunctionRunsLastWithWhetherTheBodyPanicked) {
    // Copies share one atomic through the shared_ptr, so the destructor of a copy captured by the
    // body can be seen from outside it. The test's own Flag lives until the iteration ends and
    // cannot be what sets the value read by the end function.
    struct Flag {
        std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
        Flag() = default;
        Flag(const Flag&) = default;
        ~Flag() { dropped->store(true); }
    };
    for (const bool panics : {false, true}) {
        Flag flag;
        std::promise<std::pair<bool, bool>> ended;  // panicked, body already dropped
        auto future = ended.get_future();
        auto handle = rt::spawn(
            "ends", 0,
            [flag, panics] {
                rt::set_output_capture(std::make_shared<rt::CaptureBuffer>());
                if (panics) {
                    rt::panic_static("inside");
                }
            },
            [&ended, dropped = flag.dropped](bool panicked) {
                ended.set_value({panicked, dropped->load()});
            });
        ASSERT_TRUE(handle);
        // Waits for the end function, not for the thread: the value arrives while the handle is
        // still unjoined.
        const auto [panicked, dropped] = future.get();
        EXPECT_EQ(panicked, panics);
        EXPECT_TRUE(dropped);
        // Besides comparing the two reports, this join keeps the promise alive until the thread
        // that refers to it has finished.
        EXPECT_EQ(handle->join(), panics);
    }
}

TEST(Spawn, TryJoinWaitsForNothingAndJoinsOnceTheThreadEnded) {
    std::promise<void> release;
    // A shared_future can be copied, so the body holds its own reference to the state it waits on.
    auto released = release.get_future().share();
    auto handle = rt::spawn("waits", 0, [released] { released.wait(); });
    ASSERT_TRUE(handle);
    // The body is still blocked, so the result is an empty optional. The check is for emptiness: a
    // thread that had ended without a panic would give an optional holding false, which is a
    // different answer.
    EXPECT_FALSE(handle->try_join());
    EXPECT_TRUE(handle->joinable());
    release.set_value();
    std::optional<bool> joined;
    // Ending takes the thread a moment after the release, so the call is repeated. 10000 attempts
    // with a 1 ms pause allow at least 10 seconds, after which a stuck thread fails the test
    // instead of hanging it.
    for (int attempt = 0; attempt < 10000 && !joined; ++attempt) {
        joined = handle->try_join();
        if (!joined) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_TRUE(joined);
    // The outer optional said that the thread was joined; the inner value says that it did not
    // panic.
    EXPECT_FALSE(*joined);
    EXPECT_FALSE(handle->joinable());
}

// The runtime's own name is compared in full, the system's after shortening. "tests::patch_gr" is
// exactly 15 bytes: 7 for "tests::" and 8 for "patch_gr".
TEST(Spawn, TheThreadKnowsItsFullNameAndTheSystemKeeps15Bytes) {
    struct Case {
        std::string name;
        std::string os_name;
    };
    const Case cases[] = {
        {"short", "short"},
        {"tests::patch_grid_uses_valid_convolution_extent", "tests::patch_gr"},
        // "é" is two bytes at offsets 14 and 15: it is left out rather than cut in half.
        {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
    };
    for (const Case& c : cases) {
        std::string seen_name;
        // Linux thread names take up to 15 bytes and a terminating NUL, and pthread_getname_np
        // refuses a smaller buffer than 16.
        char os_name[16] = {};
        std::uint64_t id = 0;
        auto handle = rt::spawn(c.name, 0, [&] {
            // Copied into a string owned by the test, so the name can be compared after the thread
            // is gone.
            seen_name = rt::current_thread_name();
            pthread_getname_np(pthread_self(), os_name, sizeof os_name);
            id = rt::current_thread_id();
        });
        ASSERT_TRUE(handle);
        handle->join();
        EXPECT_EQ(seen_name, c.name);
        EXPECT_EQ(std::string(os_name), c.os_name);
        EXPECT_NE(id, rt::current_thread_id());
    }
}

TEST(Spawn, ThreadsNotStartedBySpawnAreUnnamed) {
    std::string seen;
    pthread_t thread;
    // Goes straight to pthread_create, bypassing spawn, so no name is ever given. The lambda
    // captures nothing, which lets it convert to the plain function pointer needed here; the
    // result travels through the void pointer instead.
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* out) -> void* {
                      *static_cast<std::string*>(out) = rt::current_thread_name();
                      return nullptr;
                  },
                  &seen),
              0);
    pthread_join(thread, nullptr);
    EXPECT_EQ(seen, "<unnamed>");
}

// Asks the system, from inside the new thread, how large its stack really is. If the spawn or the
// attribute query fails the result stays 0, which is below the sizes the caller compares with, so
// the failure shows up there.
std::size_t stack_size_of_new_thread(std::size_t requested) {
    std::size_t size = 0;
    auto handle = rt::spawn("measures its stack", requested, [&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            // pthread_getattr_np may allocate memory for the attributes, so they are destroyed
            // after a successful query.
            pthread_attr_destroy(&attr);
        }
    });
    if (handle) {
        handle->join();
    }
    return size;
}

// The bounds are one-sided because a stack may be rounded up. A request of 0 selects the default,
// and a request of 1 byte is raised to at least the system's minimum.
TEST(Spawn, GivesTheRequestedStackSize) {
    EXPECT_GE(stack_size_of_new_thread(0), rt::default_stack_size());
    EXPECT_GE(stack_size_of_new_thread(8 * 1024 * 1024), 8U * 1024 * 1024);
    EXPECT_GE(stack_size_of_new_thread(1), static_cast<std::size_t>(PTHREAD_STACK_MIN));
}

TEST(Spawn, DroppedHandleDetachesAndTheThreadStillRuns) {
    std::promise<std::string> name;
    auto future = name.get_future();
    {
        // The handle is destroyed at the closing brace, possibly before the body has run. The
        // promise is declared outside the braces because the body still needs it then.
        auto handle = rt::spawn("detached", 0,
                                [&] { name.set_value(std::string(rt::current_thread_name())); });
        ASSERT_TRUE(handle);
    }
    EXPECT_EQ(future.get(), "detached");
}

// Threads whose handle was dropped (a test abandoned at its timeout, say) give their stack back
// once they have ended: a run of such threads keeps using a few stacks, not one each.
TEST(Spawn, DetachedThreadsGiveTheirStacksBackOnceEnded) {
    // A size no other test uses, so that only these threads' stacks are counted.
    constexpr std::size_t stack_size = 3 * 1024 * 1024 + 64 * 1024;
    constexpr int threads = 200;
    // Holds one number per stack seen: the address of a local divided by the stack size. Stacks in
    // use at the same time lie at least one stack size apart and give different numbers, while a
    // reused stack gives the same number again.
    std::set<std::uintptr_t> stacks;
    for (int i = 0; i < threads; ++i) {
        std::promise<std::uintptr_t> where;
        auto future = where.get_future();
        {
            auto handle = rt::spawn("detached", stack_size, [&] {
                int local = 0;
                where.set_value(reinterpret_cast<std::uintptr_t>(&local) / stack_size);
            });
            ASSERT_TRUE(handle);
        }
        // Waiting here starts the threads one after another. The previous one may still be
        // shutting down when the next begins, so a few stacks can be in use at once.
        stacks.insert(future.get());
    }
    // With 200 threads the limit is 50 distinct stacks; keeping one for each thread would give
    // about 200.
    EXPECT_LT(stacks.size(), static_cast<std::size_t>(threads / 4));
}

TEST(Spawn, HooksRunInTheCreatorAndTheirFunctionsFirstInTheThread) {
    // Spawn hooks stay for the rest of the process; this one only acts for its own marker thread.
    static thread_local bool marked = false;
    // Static, like the marker, because the registered hook outlives this test's stack frame.
    static std::atomic<int> hook_runs_in_creator{0};
    static std::once_flag once;
    std::call_once(once, [] {
        rt::add_spawn_hook([]() -> std::function<void()> {
            // The hook runs in the creating thread and so reads the creator's marker. For other
            // creators it returns an empty function, leaving nothing to run in their new threads.
            if (!marked) {
                return nullptr;
            }
            ++hook_runs_in_creator;
            // Runs in the new thread, where the same name means that thread's own copy, which
            // starts out false.
            return [] { marked = true; };
        });
    });
    marked = true;
    bool marked_in_thread = false;
    // The marker is thread-local and therefore not captured: the body reads the new thread's copy.
    // It can only be true if the hook's function ran before the body.
    auto handle = rt::spawn("marked", 0, [&] { marked_in_thread = marked; });
    // Cleared at once, so later spawns from this thread are not taken for the marked one.
    marked = false;
    ASSERT_TRUE(handle);
    handle->join();
    EXPECT_EQ(hook_runs_in_creator.load(), 1);
    EXPECT_TRUE(marked_in_thread);
}

// The whole text must be digits. 18446744073709551615 is the largest 64-bit value and is accepted;
// one more yields nothing instead of wrapping to 0. Signs, spaces, unit suffixes and hexadecimal
// are refused, though leading zeros are allowed.
TEST(StackSize, ParsesOnlyDecimalByteCounts) {
    struct Case {
        const char* text;
        std::optional<std::size_t> value;
    };
    const Case cases[] = {
        {"4194304", 4194304},
        {"007", 7},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"4M", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rt::detail::parse_stack_size(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(StackSize, EffectiveSizeIsWholePagesAndAtLeastTheMinimum) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(rt::detail::effective_stack_size(0), rt::default_stack_size());
    EXPECT_EQ(rt::detail::effective_stack_size(2 * 1024 * 1024), 2U * 1024 * 1024);
    // One byte above a whole number of pages costs a full extra page: with 4096-byte pages,
    // 1048577 becomes 1052672.
    EXPECT_EQ(rt::detail::effective_stack_size(1024 * 1024 + 1), 1024 * 1024 + page);
    EXPECT_GE(rt::detail::effective_stack_size(1), static_cast<std::size_t>(PTHREAD_STACK_MIN));
    EXPECT_EQ(rt::detail::effective_stack_size(1) % page, 0U);
}

TEST(AvailableParallelism, AtLeastOneAndNoMoreThanTheAffinityMask) {
    const std::optional<std::size_t> count = rt::available_parallelism();
    ASSERT_TRUE(count);
    // Only an upper bound comes from the affinity mask, since a cgroup quota may lower the count
    // further.
    EXPECT_GE(*count, 1U);
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_LE(*count, static_cast<std::size_t>(CPU_COUNT(&set)));
}

// The walk drops the last component each time and finishes at the mount point. For "/a//b" the
// doubled slash stays in the deepest directory, but the next step removes both slashes and gives
// "/a", so no directory is listed twice.
TEST(AvailableParallelism, QuotaDirectoriesWalkUpToTheMountPointEachOnce) {
    struct Case {
        const char* label;
        std::string_view path;
        std::vector<std::string> directories;
    };
    const std::string point = "/sys/fs/cgroup/cpu";
    const Case cases[] = {
        {"the hierarchy's root", "/", {point}},
        {"the mount's own root", "", {point}},
        {"nested", "/a/b", {point + "/a/b", point + "/a", point}},
        {"trailing slash", "/a/b/", {point + "/a/b", point + "/a", point}},
        {"doubled slash", "/a//b", {point + "/a//b", point + "/a", point}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(rt::detail::quota_directories(point, c.path), c.directories);
    }
}

TEST(AvailableParallelism, QuotaDirectoriesComeFromTheMountAndTheProcesssCgroup) {
    // Lines of /proc/self/mountinfo: a hybrid layout (v1 controllers, cgroup2 without them), a
    // v2-only one, and a container's v1 mount of its own subtree.
    const std::string hybrid =
        "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "33 32 0:30 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
        "34 32 0:31 / /sys/fs/cgroup/cpu,cpuset rw,relatime shared:9 - cgroup cgroup "
        "rw,cpu,cpuset\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    const std::string v2_only =
        "26 23 0:23 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
    const std::string container =
        "50 40 0:30 /docker/abc /sys/fs/cgroup/cpu ro - cgroup cgroup rw,cpu,cpuacct\n";
    struct Case {
        const char* label;
        // Chooses the hierarchy: true takes the cgroup2 mount and the "0::" line, false the mount
        // and the line that list the cpu controller.
        bool version2;
        const std::string& mountinfo;
        std::string_view cgroups;
        std::vector<std::string> directories;
    };
    // Controllers are matched as whole names in any order: "cpuset,cpu" finds the "cpu,cpuset"
    // mount, and "cpuacct" alone is not cpu. A path may itself hold colons, so "a:b" stays whole.
    // In the container, "/docker/abc/job" loses the mount's root "/docker/abc" and becomes "/job"
    // below the mount point.
    const Case cases[] = {
        {"v1 beside other controllers",
         false,
         hybrid,
         "4:cpuacct:/x\n3:cpuset,cpu:/a/b\n0::/a\n",
         {"/sys/fs/cgroup/cpu,cpuset/a/b", "/sys/fs/cgroup/cpu,cpuset/a",
          "/sys/fs/cgroup/cpu,cpuset"}},
        {"hybrid, version 2",
         true,
         hybrid,
         "3:cpu,cpuset:/a/b\n0::/a\n",
         {"/sys/fs/cgroup/unified/a", "/sys/fs/cgroup/unified"}},
        {"v2 only, a path with a colon",
         true,
         v2_only,
         "0::/user.slice/a:b\n",
         {"/sys/fs/cgroup/user.slice/a:b", "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"}},
        {"v2 only, no v1 mount", false, v2_only, "0::/a\n", {}},
        {"container: the mount's root is taken off",
         false,
         container,
         "2:cpu,cpuacct:/docker/abc/job\n",
         {"/sys/fs/cgroup/cpu/job", "/sys/fs/cgroup/cpu"}},
        {"no line for the hierarchy", false, hybrid, "0::/a\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(rt::detail::quota_directories(c.version2, c.mountinfo, c.cgroups), c.directories);
    }
}

TEST(AvailableParallelism, CgroupQuotasRoundDownToAtLeastOne) {
    using rt::detail::quota_processors_v1;
    using rt::detail::quota_processors_v2;
    // No limit is an empty result, not a large number: "max" in version 2, -1 in version 1.
    EXPECT_EQ(quota_processors_v2("max 100000\n"), std::nullopt);
    EXPECT_EQ(quota_processors_v2("200000 100000\n"), 2U);
    // 150000 / 100000 is 1.5 and rounds down to 1; the next case, 0.5, would round to 0 and is
    // raised to 1. The trailing newline is optional.
    EXPECT_EQ(quota_processors_v2("150000 100000"), 1U);
    EXPECT_EQ(quota_processors_v2("50000 100000\n"), 1U);
    EXPECT_EQ(quota_processors_v2("garbage"), std::nullopt);
    EXPECT_EQ(quota_processors_v1("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(quota_processors_v1("400000\n", "100000\n"), 4U);
    // A period of 0 gives no quota, so it is never used as a divisor.
    EXPECT_EQ(quota_processors_v1("400000\n", "0\n"), std::nullopt);
}

}  // namespace
