// Output capture and the print facilities. A thread may have an output capture: a byte buffer
// (capture_buffer.hpp) shared with the threads it starts (see thread.hpp, spawn hooks). While
// one is set, print/eprint (and std::cout, std::cerr and std::clog, which are routed through
// them, and stdio's stdout and stderr once route_stdio has run) append to the buffer instead of
// writing; otherwise they write to descriptor 1 or 2 under the standard-output or
// standard-error lock, or hold the bytes for a larger write while a run without capture holds
// output (held_output.hpp). Bytes written with write(2) are never captured.
#pragma once

#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "runtime/io/capture_buffer.hpp"
#include "runtime/io/io.hpp"

namespace kestro::runtime {

using OutputCapture = std::shared_ptr<CaptureBuffer>;

// Sets this thread's capture (nullptr ends it) and returns the one set before.
OutputCapture set_output_capture(OutputCapture capture);
OutputCapture output_capture();

namespace detail {
// The calling thread's capture as a plain pointer (nullptr when none), readable in a signal
// handler; the thread's own reference keeps the buffer alive while it is set.
CaptureBuffer* signal_safe_capture();

// What print (fd 1) or eprint (fd 2) does with the bytes, returning the error instead of
// panicking.
IoStatus print_routed(int fd, std::string_view bytes);
}  // namespace detail

// Print to standard output / standard error, or into the capture. A write error on the real
// descriptor panics with "failed printing to stdout: {}" (or stderr), located at the call.
void print(std::string_view text, std::source_location location = std::source_location::current());
void println(std::string_view text,
             std::source_location location = std::source_location::current());
void eprint(std::string_view text, std::source_location location = std::source_location::current());
void eprintln(std::string_view text,
              std::source_location location = std::source_location::current());

// Writes out what the calling thread printed and still holds (held_output.hpp), as a test ends.
// A write error panics like print's, located at the call.
void flush_printed_output(std::source_location location = std::source_location::current());

// The process-wide locks of the two streams. They are recursive so that a holder (the list
// driver, the abort path of the panic hook) can still write through the functions below.
std::recursive_mutex& stdout_mutex();
std::recursive_mutex& stderr_mutex();

// Uncaptured writes of whole pieces, under the stream's lock (never captured), after what the
// calling thread holds.
IoStatus write_stdout(std::string_view bytes);
IoStatus write_stderr(std::string_view bytes);

// Routes std::cout, std::cerr and std::clog through print/eprint. Called once at start-up.
void route_iostreams();

// Replaces stdio's stdout and stderr with unbuffered streams that go through print/eprint's
// routing: into the calling thread's capture when one is set, else straight to descriptor 1 or
// 2 under the stream's lock, each call's bytes at once. What the old streams held is flushed
// first. The streams stay for the rest of the process; calling again does nothing.
void route_stdio();

}  // namespace kestro::runtime
