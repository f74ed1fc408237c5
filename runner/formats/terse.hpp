// One character per passing or ignored test case, a line per failure, the same sections and
// summary as the pretty format.
#pragma once

#include "runner/report/report.hpp"

namespace kestro::runner {

class TerseReport final : public ReportFormatter {
  public:
    TerseReport(ConsoleOutput out, bool color, std::size_t name_width, bool multithreaded);
    runtime::IoStatus on_test_discovered(const TestCase& test_case,
                                         std::string_view kind_word) override;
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
    // " {reported}/{planned}\n", which ends the line of marks.
    runtime::IoStatus write_progress();
    ConsoleOutput out_;
    bool color_;
    std::size_t name_width_;
    bool multithreaded_;
    std::size_t reported_ = 0;
    std::size_t column_ = 0;
    std::size_t planned_ = 0;
};

}  // namespace kestro::runner
