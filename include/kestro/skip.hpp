// Skipping a test once it runs: KESTRO_SKIP("reason") ends the running test as ignored, with the
// reason, as KESTRO_IGNORE("reason") would have shown it; in a fixture test or a table of cases
// it ends just that case.
//
//   KESTRO_TEST(on_the_gpu) {
//       if (!gpu_present()) {
//           KESTRO_SKIP("no GPU on this machine");
//       }
//       ...
//   }
//
// The test's stack unwinds (destructors run, fixtures are torn down) without a panic report.
// Non-fatal checks that failed before the skip still fail the test. Only the test's own thread
// may skip it: on any other thread (one it started with kestro::spawn among them) KESTRO_SKIP
// panics, as does a skip while the thread is unwinding.
#pragma once

#include <source_location>
#include <string_view>

namespace kestro {

[[noreturn]] void skip(std::source_location location = std::source_location::current());
[[noreturn]] void skip(std::string_view reason,
                       std::source_location location = std::source_location::current());

}  // namespace kestro

#define KESTRO_SKIP(...) ::kestro::skip(__VA_ARGS__)
