// Internal to the runtime: process-wide objects that are built in static storage on first use and
// never destroyed. Threads abandoned at exit may still use them after static destructors have
// run, and building one allocates nothing: the first use may come from a thread that has run out
// of memory while it reports its failure.
#pragma once

#include <new>

namespace kestro::runtime::detail {

// `Tag` tells apart objects of the same type. T's default constructor must not throw.
template <class T, class Tag = T>
T& leaked_instance() noexcept {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* const object = new (storage) T();
    return *object;
}

}  // namespace kestro::runtime::detail
