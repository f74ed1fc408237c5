// The default human-readable format: one line per test case, failure sections, a summary.
#pragma once

#include <optional>

#include "runner/report/report.hpp"

namespace kestro::runner {

// Reports a run as one readable line per test case, driven through the overridden event methods.
// The settings are fixed at construction and the methods keep no progress between calls, so the
// text of a line follows from the arguments and these settings.
class PrettyReport final : public ReportFormatter {
  public:
    PrettyReport(ConsoleOutput out, bool color, std::size_t name_width, bool multithreaded,
                 std::optional<TimingOptions> timing);
    runtime::IoStatus on_test_discovered(const TestCase& test_case,
                                         std::string_view kind_word) override;
    runtime::IoStatus on_discovery_finish(const DiscoveryTally& tally) override;
    runtime::IoStatus on_run_start(std::size_t test_count,
                                   std::optional<std::uint64_t> shuffle_seed) override;
    runtime::IoStatus on_test_start(const TestCase& test_case) override;
    runtime::IoStatus on_running_long(const TestCase& test_case) override;
    runtime::IoStatus on_test_finished(const TestCase& test_case, const TestOutcome& outcome,
                                       std::optional<Duration> exec_time,
                                       std::string_view captured_output,
                                       const RunTally& tally) override;
    runtime::IoResult<bool> on_run_finish(const RunTally& tally) override;

  private:
    ConsoleOutput out_;
    bool color_;
    std::size_t name_width_;
    // When true, the name is written by on_test_finished instead of on_test_start.
    bool multithreaded_;
    // Empty when elapsed times are not shown; otherwise it also supplies the limits that decide
    // their colour.
    std::optional<TimingOptions> timing_;
};

}  // namespace kestro::runner
