// The JSON event stream: one object per line, one line per event, each line written whole.
// Streaming: nothing is kept between operations.
#pragma once

#include <string>
#include <string_view>

#include "runner/formats/pretty.hpp"

namespace kestro::runner {

class JsonReport final : public ReportFormatter {
public:
    explicit JsonReport(ConsoleOutput out);
    KESTRO_FORMATTER_OPERATIONS_

private:
    ConsoleOutput out_;
};

std::string escape_json_text(std::string_view text);

// The shortest decimal text that reads back as the same double, never with an exponent, and
// without a decimal point for whole values.
std::string format_json_double(double value);

}  // namespace kestro::runner
