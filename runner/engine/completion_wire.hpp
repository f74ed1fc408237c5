// The small messages between the run loop, the fork server and a test case's child process:
// what to run, and how it ended. Fixed-width little-endian integers and length-prefixed texts;
// both ends are the same executable, so no versioning is needed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/cli/options.hpp"
#include "runner/engine/outcome.hpp"

namespace kestro::runner::wire {

// What the fork server is asked to run.
struct Request {
    std::string name;
    bool bench_as_test = false;
    std::optional<TimingOptions> timing;
};
std::string encode(const Request& request);
std::optional<Request> decode_request(std::string_view bytes);

// The records on a test case's outcome pipe: the child's report, then the server's note of how
// the child ended (its wait status). Each report names the process that wrote it: a copy the
// test forked holds the same pipe, and only the test's own process may report its outcome.
struct Report {
    TestOutcome outcome;  // never Bench
    std::optional<Duration> exec_time;
    pid_t writer = 0;
    // What the process could not write to its output (a panic's report after the test closed
    // descriptors 1 and 2, say): the reason of a failure reaches the run all the same.
    std::string undelivered;
    std::optional<std::string> skip_reason = std::nullopt;  // of an Ignored outcome: a skip
};
std::string encode_report(const Report& report);
std::string encode_status(int wait_status);

struct OutcomeRecords {
    std::optional<Report> report;
    std::optional<int> wait_status;
};
// Reads the records in `bytes`, keeping the report of `writer` only; a record cut short (a child
// killed while writing) is dropped.
OutcomeRecords decode_records(std::string_view bytes, pid_t writer);

}  // namespace kestro::runner::wire
