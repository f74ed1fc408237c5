// Test helper: a fresh output capture for the calling thread while the object lives; the
// thread's previous capture comes back afterwards.
#pragma once

#include <memory>
#include <string>

#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"

namespace kestro::testing {

class ScopedCapture {
  public:
    ScopedCapture()
        : buffer_(std::make_shared<runtime::CaptureBuffer>()),
          previous_(runtime::set_output_capture(buffer_)) {}
    ~ScopedCapture() { runtime::set_output_capture(previous_); }
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    const runtime::OutputCapture& buffer() const { return buffer_; }
    std::string text() const { return buffer_->contents(); }

  private:
    runtime::OutputCapture buffer_;
    runtime::OutputCapture previous_;
};

// The default hook adds the backtrace hint to the first report of the process only. Tests that
// compare whole reports call this first, so that theirs is never the first.
inline void spend_backtrace_hint() {
    ScopedCapture spent;
    (void)runtime::catch_unwind([] { runtime::panic_static("spends the backtrace hint"); });
}

}  // namespace kestro::testing
