// The payload that carries a KESTRO_SKIP from the test's body to the runner, and the scope in
// which a thread may skip: the body of a test, on the thread that runs it.
#pragma once

#include <optional>
#include <string>

namespace kestro::runtime {

// A test that skipped itself: it unwinds as a panic with this payload, which no hook reports.
struct SkipRequest {
    std::optional<std::string> reason;
};

// While alive, kestro::skip on the calling thread ends the test; outside it, skip panics.
class SkipScope {
  public:
    SkipScope();
    ~SkipScope();
    SkipScope(const SkipScope&) = delete;
    SkipScope& operator=(const SkipScope&) = delete;

  private:
    bool previous_;
};

}  // namespace kestro::runtime
