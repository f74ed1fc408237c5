// The JSON event stream for arbitrary names, messages, output and figures: every write is one
// whole line, and every line is a JSON object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzzed_results.hpp"
#include "fuzz/validators.hpp"
#include "runner/formats/json.hpp"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::string> writes;
    runner::JsonReport report(runner::ConsoleOutput::to_writer(
        [&](std::string_view piece) -> runtime::IoStatus {
            // Each write is stored separately, because the check at the end is about single writes
            // and not about the joined stream.
            writes.emplace_back(piece);
            return {};
        },
        std::nullopt));

    runner::RunTally tally;
    tally.show_passing_output = in.ConsumeBool();
    runner::DiscoveryTally discovery;
    std::optional<std::uint64_t> seed;
    if (in.ConsumeBool())
        seed = in.ConsumeIntegral<std::uint64_t>();
    (void)report.on_discovery_start();
    (void)report.on_run_start(in.ConsumeIntegral<std::size_t>(), seed);
    // Events come in arbitrary order: a test may finish without having started, or start twice.
    // Each line still has to stand on its own as JSON.
    while (in.remaining_bytes() > 0) {
        const runner::TestCase test = fuzzing::fuzzed_test_case(in);
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0:
                (void)report.on_test_discovered(test, in.ConsumeBool() ? "test" : "benchmark");
                break;
            case 1:
                (void)report.on_test_start(test);
                break;
            case 2:
                (void)report.on_running_long(test);
                break;
            default: {
                const runner::TestOutcome outcome = fuzzing::fuzzed_outcome(in);
                const auto time = fuzzing::fuzzed_duration(in);
                // Name, outcome, time and output are read in separate statements because the
                // evaluation order of function arguments is unspecified; this way an input replays
                // the same on every compiler.
                const std::string output = in.ConsumeRandomLengthString(128);
                (void)report.on_test_finished(test, outcome, time, output, tally);
                ++tally.failed;
            }
        }
    }
    // Derived from the input size rather than a clock, so the same input gives the same report:
    // size 10 gives 10000030.
    tally.elapsed = runner::Duration(size * 1000003);
    (void)report.on_discovery_finish(discovery);
    (void)report.on_run_finish(tally);

    for (const std::string& line : writes) {
        // The first line feed must also be the last byte. Emptiness is tested first because back()
        // needs a character.
        if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) {
            fuzzing::fail("a write that is not exactly one line", line);
        }
        fuzzing::require_utf8(line);
        fuzzing::require_json_object(std::string_view(line).substr(0, line.size() - 1));
    }
    return 0;
}
