// End-to-end runs of the toolkit test bed: escaping exceptions, fixtures, set-up and tear-down,
// tables of cases and typed tests. Whole outputs, on one test thread so that the order is fixed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/report_support.hpp"

namespace kestro::testing {
namespace {

const std::string bed_path = "tests/fault/toolkit_fixture.cpp";

// "tests/fault/toolkit_fixture.cpp:{line}:{column}" of the first occurrence of `declaration` in
// the test bed's source, so that the expected positions follow the real source.
std::string position_of(const std::string& declaration) {
    std::ifstream in(std::string(KESTRO_SOURCE_DIR) + "/" + bed_path);
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        const auto column = line.find(declaration);
        if (column != std::string::npos) {
            return bed_path + ":" + std::to_string(number) + ":" + std::to_string(column + 1);
        }
    }
    ADD_FAILURE() << declaration << " is not in " << bed_path;
    return {};
}

std::string panic_report(const std::string& test, const std::string& position,
                         const std::string& message) {
    return "\nthread '" + test + "' (N) panicked at " + position + ":\n" + message + "\n";
}

const std::string hint =
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n";

ProcessResult run_bed(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"--test-threads", "1"});
    ProcessResult r = run_executable("toolkit_fixture", std::move(args), std::move(env));
    r.out = normalize_report(std::move(r.out));
    return r;
}

TEST(ToolkitExceptions, EscapingExceptionsFailAtTheDeclarationWithTheirType) {
    const ProcessResult r = run_bed({"exceptions::"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        r.out,
        "\nrunning 4 tests\n"
        "test exceptions::caught_inside ... ok\n"
        "test exceptions::integer ... FAILED\n"
        "test exceptions::runtime_error ... FAILED\n"
        "test exceptions::user_type ... FAILED\n"
        "\nfailures:\n"
        "\n---- exceptions::integer stdout ----\n" +
            panic_report("exceptions::integer", position_of("KESTRO_TEST(integer)"),
                         "uncaught exception of type int") +
            hint + "\n---- exceptions::runtime_error stdout ----\n" +
            panic_report("exceptions::runtime_error", position_of("KESTRO_TEST(runtime_error)"),
                         "uncaught exception of type std::runtime_error: disk on fire") +
            "\n---- exceptions::user_type stdout ----\n" +
            panic_report("exceptions::user_type", position_of("KESTRO_TEST(user_type)"),
                         "uncaught exception of type toolkit::exceptions::Unlisted") +
            "\n\nfailures:\n"
            "    exceptions::integer\n"
            "    exceptions::runtime_error\n"
            "    exceptions::user_type\n"
            "\ntest result: FAILED. 1 passed; 3 failed; 0 ignored; 0 measured; 0 filtered "
            "out; finished in 0.00s\n\n");
}

}  // namespace
}  // namespace kestro::testing
