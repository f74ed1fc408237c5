// The JUnit document for arbitrary names, messages, output and figures: one line, one line feed
// at its end, well-formed XML.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzed_results.hpp"
#include "fuzz/validators.hpp"
#include "runner/formats/junit.hpp"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::string document;
    runner::JunitReport report(runner::ConsoleOutput::to_writer(
        [&](std::string_view piece) -> runtime::IoStatus {
            // Pieces are joined, so the report may write in as many steps as it likes; only the
            // finished document is checked.
            document.append(piece);
            return {};
        },
        std::nullopt));

    runner::RunTally tally;
    tally.show_passing_output = in.ConsumeBool();
    (void)report.on_run_start(in.ConsumeIntegral<std::size_t>(), std::nullopt);
    // Unlike the JSON target, each test here starts and then finishes, so the report sees complete
    // pairs. Input that is already used up gives a document without tests.
    while (in.remaining_bytes() > 0) {
        const runner::TestCase test = fuzzing::fuzzed_test_case(in);
        const runner::TestOutcome outcome = fuzzing::fuzzed_outcome(in);
        const auto time = fuzzing::fuzzed_duration(in);
        const std::string output = in.ConsumeRandomLengthString(128);
        (void)report.on_test_start(test);
        (void)report.on_test_finished(test, outcome, time, output, tally);
        ++tally.total;
    }
    tally.elapsed = runner::Duration(size);
    (void)report.on_run_finish(tally);

    // For "ab\n" the size is 3 and the first line feed sits at 2, which passes; a line feed
    // anywhere earlier fails, even when captured output brought it in.
    if (document.empty() || document.back() != '\n' || document.find('\n') != document.size() - 1) {
        fuzzing::fail("the document is not exactly one line", document);
    }
    fuzzing::require_utf8(document);
    fuzzing::require_well_formed_xml(document);
    return 0;
}
