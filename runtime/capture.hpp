// Output capture and the print facilities. A thread may have an output capture: a byte buffer
// behind its own lock, shared with the threads it starts (see thread.hpp, spawn hooks). While
// one is set, print/eprint (and std::cout, std::cerr and std::clog, which are routed through
// them) append to the buffer instead of writing; otherwise they write to descriptor 1 or 2
// under the standard-output or standard-error lock. Bytes written with write(2) or stdio's
// printf are never captured.
#pragma once

#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "runtime/io.hpp"

namespace kestro::runtime {

class CaptureBuffer {
  public:
    void append(std::string_view bytes);
    std::string contents() const;

  private:
    mutable std::mutex mutex_;
    std::string bytes_;
};

using OutputCapture = std::shared_ptr<CaptureBuffer>;

// Sets this thread's capture (nullptr ends it) and returns the one set before.
OutputCapture set_output_capture(OutputCapture capture);
OutputCapture output_capture();

// Print to standard output / standard error, or into the capture. A write error on the real
// descriptor panics with "failed printing to stdout: {}" (or stderr), located at the call.
void print(std::string_view text, std::source_location location = std::source_location::current());
void println(std::string_view text,
             std::source_location location = std::source_location::current());
void eprint(std::string_view text, std::source_location location = std::source_location::current());
void eprintln(std::string_view text,
              std::source_location location = std::source_location::current());

// The process-wide locks of the two streams. They are recursive so that a holder (the list
// driver, the abort path of the panic hook) can still write through the functions below.
std::recursive_mutex& stdout_mutex();
std::recursive_mutex& stderr_mutex();

// Uncaptured writes of whole pieces, under the stream's lock (never captured).
IoStatus write_stdout(std::string_view bytes);
IoStatus write_stderr(std::string_view bytes);

// Routes std::cout, std::cerr and std::clog through print/eprint. Called once at start-up.
void route_iostreams();

}  // namespace kestro::runtime
