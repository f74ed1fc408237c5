// Internal to the runtime: per-thread objects with a destructor that cost no allocation. A
// thread_local with a non-trivial destructor registers that destructor on its first use in each
// thread, and glibc aborts the process when the registration's allocation fails; a test that
// exhausts memory must fail alone, not end the run. Here the object lives in trivially destructible
// thread storage and a pthread key destroys it when the thread ends (the key's value for the
// thread is kept in the thread's own descriptor, so setting it allocates nothing).
#pragma once

#include <pthread.h>

#include <new>

namespace kestro::runtime::detail {

// `Tag` tells apart slots of the same type. T's default constructor must not throw.
template <class T, class Tag = T>
class ThreadLocalSlot {
  public:
    static T& get() noexcept {
        if (!built) {
            new (storage) T();
            built = true;
            pthread_setspecific(key(), storage);
        }
        return *std::launder(reinterpret_cast<T*>(storage));
    }

  private:
    static void destroy(void* object) {
        static_cast<T*>(object)->~T();
        built = false;
    }
    static pthread_key_t key() noexcept {
        static const pthread_key_t made = [] {
            pthread_key_t k{};
            pthread_key_create(&k, &destroy);
            return k;
        }();
        return made;
    }
    alignas(T) static constinit thread_local unsigned char storage[sizeof(T)];
    static constinit thread_local bool built;
};

template <class T, class Tag>
alignas(T) constinit thread_local unsigned char ThreadLocalSlot<T, Tag>::storage[sizeof(T)] = {};
template <class T, class Tag>
constinit thread_local bool ThreadLocalSlot<T, Tag>::built = false;

}  // namespace kestro::runtime::detail
