// The floor for a thread per test: COUNT threads (default 10,000) whose body only says that it
// ended, at most IN_FLIGHT at once (default: the processors this process may run on, as many as
// the runner uses); a new one starts as soon as any one has ended. Usage: floor [COUNT [IN_FLIGHT]]
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 10000;
    long in_flight = argc > 2 ? std::atol(argv[2]) : 0;
    if (in_flight <= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        in_flight = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }
    std::atomic<long> ended{0};
    for (long started = 0; started < count; ++started) {
        for (long done = ended.load(); started - done >= in_flight; done = ended.load()) {
            ended.wait(done);
        }
        std::thread([&ended] {
            ended.fetch_add(1);
            ended.notify_one();
        }).detach();
    }
    for (long done = ended.load(); done < count; done = ended.load()) {
        ended.wait(done);
    }
}
