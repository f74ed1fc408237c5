// The pool of spawned threads' stacks (stack_pool.hpp).
#include "runtime/threads/stack_pool.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "runtime/threads/leaked.hpp"
#include "runtime/threads/sanitized.hpp"

namespace kestro::runtime::detail {
namespace {

constexpr bool pooled = !detail::stack_sanitizer_build;

// The guard below each stack, as for the C library's stacks (thread.cpp): without stack-clash
// probing a frame can skip a single page.
constexpr std::size_t stack_guard_size = 64 * 1024;
// Room for the fatal-signal report, backtrace included.
constexpr std::size_t alternate_stack_size = 128 * 1024;
// Free stacks kept; more are unmapped. A run keeps about one per test thread.
constexpr std::size_t kept_free = 64;

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

PooledStack* map_stack(std::size_t stack_size) {
    const std::size_t page = page_size();
    const std::size_t alternate =
        (std::max<std::size_t>(alternate_stack_size, SIGSTKSZ) + page - 1) / page * page;
    const std::size_t guard = std::max(stack_guard_size, page);
    const std::size_t total = page + alternate + guard + stack_size;
    void* mapping = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    auto* base = static_cast<char*>(mapping);
    char* alternate_low = base + page;
    char* stack_low = alternate_low + alternate + guard;
    PooledStack* stack = nullptr;
    if (mprotect(alternate_low, alternate, PROT_READ | PROT_WRITE) == 0 &&
        mprotect(stack_low, stack_size, PROT_READ | PROT_WRITE) == 0) {
        stack = new (std::nothrow)
            PooledStack{mapping, total, alternate_low, alternate, stack_low, stack_size, guard};
    }
    if (stack == nullptr) {
        munmap(mapping, total);
    }
    return stack;
}

void unmap_stack(PooledStack* stack) {
    munmap(stack->mapping, stack->mapping_size);
    delete stack;
}

class StackPool {
  public:
    PooledStack* take(std::size_t stack_size) {
        {
            std::lock_guard lock(mutex_);
            reap_detached();
            const auto found = std::find_if(free_.begin(), free_.end(), [&](PooledStack* s) {
                return s->stack_size == stack_size;
            });
            if (found != free_.end()) {
                PooledStack* stack = *found;
                *found = free_.back();
                free_.pop_back();
                return stack;
            }
        }
        return map_stack(stack_size);
    }

    void give_back(PooledStack* stack) {
        std::lock_guard lock(mutex_);
        keep_locked(stack);
    }

    void detach(pthread_t thread, PooledStack* stack) {
        std::lock_guard lock(mutex_);
        try {
            detached_.emplace_back(thread, stack);
        } catch (const std::bad_alloc&) {
            // Left to the C library: the stack is then never reused nor unmapped.
            pthread_detach(thread);
        }
    }

    // In the child of a fork: the other threads are gone, and the lock may have been held.
    void forget() { new (this) StackPool(); }

  private:
    void keep_locked(PooledStack* stack) {
        if (free_.size() >= kept_free) {
            unmap_stack(stack);
            return;
        }
        try {
            free_.push_back(stack);
        } catch (const std::bad_alloc&) {
            unmap_stack(stack);
        }
    }

    // Joins, without waiting, the detached threads that have ended.
    void reap_detached() {
        std::erase_if(detached_, [&](const std::pair<pthread_t, PooledStack*>& entry) {
            if (pthread_tryjoin_np(entry.first, nullptr) != 0) {
                return false;
            }
            keep_locked(entry.second);
            return true;
        });
    }

    std::mutex mutex_;
    std::vector<PooledStack*> free_;
    std::vector<std::pair<pthread_t, PooledStack*>> detached_;
};

StackPool& pool() {
    static StackPool& instance = []() -> StackPool& {
        StackPool& made = leaked_instance<StackPool>();
        pthread_atfork(nullptr, nullptr, [] { leaked_instance<StackPool>().forget(); });
        return made;
    }();
    return instance;
}

}  // namespace

PooledStack* take_pooled_stack(std::size_t stack_size) {
    if (!pooled) {
        return nullptr;
    }
    return pool().take(stack_size);
}

void give_back_pooled_stack(PooledStack* stack) {
    pool().give_back(stack);
}

void detach_pooled_thread(pthread_t thread, PooledStack* stack) {
    pool().detach(thread, stack);
}

}  // namespace kestro::runtime::detail
