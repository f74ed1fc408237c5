// Uncaptured output held per thread. While holding is on (a run with capture off), what a
// thread prints without a capture gathers in a buffer of its own and goes out in large writes:
// one write(2) per insertion costs far more than the bytes. Nothing is lost and, per thread,
// nothing is reordered: the buffer is written when full, at a line end when its descriptor is a
// terminal, before the thread writes to the other stream or through write_stdout/write_stderr
// (its panic reports included), when its test ends (flush_held_output), when the thread ends,
// when holding stops, and by the fatal-signal report, with raw writes.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/io/io.hpp"

namespace kestro::runtime {

// Starts or stops holding for the whole process. Stopping writes out what every thread holds.
void hold_uncaptured_output(bool on);

// Writes what the calling thread holds.
IoStatus flush_held_output();

// Writes what every thread holds, skipping a buffer that its thread is writing at that moment
// (those bytes are on their way). For a run that leaves threads behind or ends the process.
void flush_every_threads_held_output();

namespace detail {

// Holds the bytes for descriptor `fd` (1 or 2) and gives the status of any write that made
// room; nullopt when holding is off (what this thread held is written first), and the caller
// writes the bytes itself.
std::optional<IoStatus> hold_output(int fd, std::string_view bytes);

// Writes out what the calling thread holds before it writes to a standard descriptor directly.
// Cheap when it holds nothing.
IoStatus flush_before_direct_write();

// The descriptor the calling thread holds bytes for; 0 when it holds none.
int held_descriptor();

// From a fatal-signal handler: the calling thread's held bytes, then every other thread's that
// is not being written right now. Raw writes only, no lock waited for without bound, no
// allocation.
void write_held_output_from_signal_handler();

}  // namespace detail

}  // namespace kestro::runtime
