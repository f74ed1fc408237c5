// The JUnit XML document: the declaration at run start, everything else at run finish, on one
// line. Buffering: a copy of every result with its captured output is kept until the run ends.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/formats/pretty.hpp"

namespace kestro::runner {

class JunitReport final : public ReportFormatter {
public:
    explicit JunitReport(ConsoleOutput out);
    KESTRO_FORMATTER_OPERATIONS_

private:
    struct PendingResult {
        TestCase test_case;
        TestOutcome outcome;
        std::uint64_t seconds = 0;
        std::uint32_t nanoseconds = 0;
        std::string output;
    };
    ConsoleOutput out_;
    std::vector<PendingResult> pending_;
};

std::pair<std::string, std::string> split_class_name(const TestCase& test_case);
std::string wrap_cdata(std::string_view text);

}  // namespace kestro::runner
