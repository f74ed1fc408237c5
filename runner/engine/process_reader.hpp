// One thread reads the pipes of every running test process (epoll over their outcome and output
// pipes and pidfds), started with the first; each reading ends by a call of its `on_end` there.
// Where no thread can be started, a reading runs to its end on the calling thread instead.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "runner/engine/process_reading.hpp"

namespace kestro::runner {

using ReadingEndHandler = std::function<void(ReadingEnd)>;

// Hands `reading` to the reading thread, which calls `on_end` with its end. False when that
// thread neither runs nor could be started: then `reading` is left with the caller.
bool read_in_background(std::unique_ptr<ProcessReading>& reading, ReadingEndHandler on_end);

// Reads to the end on the calling thread. At `time_limit`, when given, the test's process group
// is killed and `timed_out` set; the reading then goes on until its end, for at most twice the
// drain bound.
ReadingEnd read_here(ProcessReading& reading, std::optional<RunClock::time_point> time_limit,
                     bool& timed_out);

}  // namespace kestro::runner
