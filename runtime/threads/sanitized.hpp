// Whether this build runs under the address or thread sanitizer, whose runtimes manage threads'
// stacks and alternate signal stacks themselves.
#pragma once

namespace kestro::runtime::detail {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool stack_sanitizer_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool stack_sanitizer_build = true;
#else
inline constexpr bool stack_sanitizer_build = false;
#endif
#else
inline constexpr bool stack_sanitizer_build = false;
#endif

}  // namespace kestro::runtime::detail
