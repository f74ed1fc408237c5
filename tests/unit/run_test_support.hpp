// Helpers shared by the run engine's unit tests: building test cases and recording run events.
#pragma once

#include <string>
#include <vector>

#include "runner/engine/outcome.hpp"

namespace kestro::runner::testing {

// Sets the test function and leaves the benchmark pointer null, in line with the kind.
inline TestCase make_test(std::string name, TestFn function) {
    TestCase test;
    test.name.text = std::move(name);
    test.function = TestFunction{TestFunction::Kind::Test, function, nullptr};
    return test;
}

// The counterpart for benchmarks: here the test pointer is null. A caller that wants the benchmark
// run as a test changes the kind afterwards.
inline TestCase make_bench(std::string name, BenchFn function) {
    TestCase test;
    test.name.text = std::move(name);
    test.function = TestFunction{TestFunction::Kind::Benchmark, nullptr, function};
    return test;
}

inline std::string outcome_name(const TestOutcome& outcome) {
    // Indexed by the position of the alternative in TestOutcome, so the names must stand in the
    // same order as the variant's types: index 4 gives "Bench". A new alternative needs a name
    // here, or the lookup reads past the end.
    static constexpr const char* names[] = {"Ok",      "Failed", "FailedWithMessage",
                                            "Ignored", "Bench",  "TimedFail"};
    return names[outcome.index()];
}

// One line per event: "filtered 0", "selected 2", "selected 2 seed 42", "started a",
// "long a", "completed a Ok".
inline std::string describe_event(const RunEvent& event) {
    // One overload for each kind of event; std::visit does not compile if an alternative has none
    // that accepts it.
    struct {
        std::string operator()(const event::FilteredOut& e) const {
            return "filtered " + std::to_string(e.count);
        }
        std::string operator()(const event::Selected& e) const {
            std::string line = "selected " + std::to_string(e.count);
            // The seed is added only when the event carries one, so a line without it means that
            // no seed was reported.
            if (e.shuffle_seed) {
                line += " seed " + std::to_string(*e.shuffle_seed);
            }
            return line;
        }
        std::string operator()(const event::Started& e) const {
            return "started " + e.test_case.name.text;
        }
        std::string operator()(const event::RunningLong& e) const {
            return "long " + e.test_case.name.text;
        }
        // Tests compare these lines as plain text, so the spacing and the prefix words matter: a
        // failing t::fails gives "completed t::fails Failed".
        std::string operator()(const event::Completed& e) const {
            return "completed " + e.completion.test_case.name.text + " " +
                   outcome_name(e.completion.outcome);
        }
        std::string operator()(const event::Interrupted& e) const {
            std::string line = "interrupted by " + std::to_string(e.signal);
            // Adds the name of each test case still running, in the order of the event: signal 2
            // with a and b running gives "interrupted by 2 a b", and with none running the line
            // ends after the number.
            for (const TestCompletion& completion : e.running) {
                line += " " + completion.test_case.name.text;
            }
            return line;
        }
    } visitor;
    return std::visit(visitor, event);
}

}  // namespace kestro::runner::testing
