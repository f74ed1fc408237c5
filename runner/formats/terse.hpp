// One character per passing or ignored test case, a line per failure, the same sections and
// summary as the pretty format.
#pragma once

#include "runner/formats/pretty.hpp"

namespace kestro::runner {

class TerseReport final : public ReportFormatter {
  public:
    TerseReport(ConsoleOutput out, bool color, std::size_t name_width, bool multithreaded);
    KESTRO_FORMATTER_OPERATIONS_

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
