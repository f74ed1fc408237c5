// The process entry of an executable of GoogleTest tests (kestro::gtest_main): one kestro test
// case per GoogleTest test, named as --gtest_list_tests names it, in registration order. GoogleTest
// does not run tests concurrently in one process, so each runs in a child process of its own
// from the fork server; there GoogleTest runs that one test (with the global environments and its
// suite's set-up and tear-down around it) and a listener turns what it reports into the test's
// output and outcome. GoogleTest's own reporter prints nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/gtest/part_text.hpp"
#include "adapters/gtest/settings.hpp"
#include "kestro/declarations.hpp"
#include "kestro/skip.hpp"
#include "runner/cli/options.hpp"
#include "runner/engine/driver.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/io/io.hpp"
#include "runtime/process/process.hpp"

extern char** environ;

namespace kestro::gtest {
namespace {

// The GoogleTest tests in registration order, as the table's rows refer to them by index.
std::vector<const ::testing::TestInfo*>& gtest_tests() {
    static std::vector<const ::testing::TestInfo*> tests;
    return tests;
}

std::string full_name(const ::testing::TestInfo& info) {
    return std::string(info.test_suite_name()) + "." + info.name();
}

// GoogleTest's rule: a suite or a test whose name, or a part of it after a `/`, starts with
// DISABLED_.
bool disabled_name(std::string_view name) {
    return name.starts_with("DISABLED_") || name.find("/DISABLED_") != std::string_view::npos;
}

// What GoogleTest reports while the test runs: each failure and skip in GoogleTest's words where
// the test's output goes, the failures counted and the last skip message kept.
class OutcomeListener : public ::testing::EmptyTestEventListener {
  public:
    void OnTestPartResult(const ::testing::TestPartResult& part) override {
        if (part.type() == ::testing::TestPartResult::kSuccess) {
            return;
        }
        write_output(part_text(part));
        if (part.failed()) {
            ++failures;
        } else {
            skip_message = part.message();
        }
    }
    std::size_t failures = 0;
    std::optional<std::string> skip_message;

  private:
    static void write_output(std::string_view text) {
        std::lock_guard lock(runtime::stderr_mutex());
        if (const runtime::OutputCapture capture = runtime::output_capture()) {
            capture->append(text);
        } else {
            (void)runtime::write_stderr(text);
        }
    }
};

// GoogleTest's settings for running exactly one test once, in order, reporting to the listener
// alone.
void run_only(const std::string& name) {
    GTEST_FLAG_SET(filter, name);
    GTEST_FLAG_SET(also_run_disabled_tests, true);
    GTEST_FLAG_SET(shuffle, false);
    GTEST_FLAG_SET(repeat, 1);
    GTEST_FLAG_SET(output, "");
    GTEST_FLAG_SET(list_tests, false);
    GTEST_FLAG_SET(fail_fast, false);
    GTEST_FLAG_SET(break_on_failure, false);
    GTEST_FLAG_SET(throw_on_failure, false);
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    delete listeners.Release(listeners.default_xml_generator());
}

std::string failures_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " GoogleTest failure" : " GoogleTest failures");
}

// The body of every row: runs GoogleTest test `index` in this process (a child of the fork
// server, the test's own).
runner::TestResult run_gtest_test(std::size_t index, std::vector<std::string>* /*labels*/) {
    const ::testing::TestInfo& info = *gtest_tests().at(index);
    run_only(full_name(info));
    auto* listener = new OutcomeListener;  // owned by GoogleTest's list from here on
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);
    const int status = RUN_ALL_TESTS();
    // Never a pass by running nothing (a name GoogleTest's filter would read otherwise).
    if (!info.should_run()) {
        return std::unexpected(std::string("GoogleTest did not select the test to run"));
    }
    if (listener->failures != 0) {
        return std::unexpected(failures_text(listener->failures));
    }
    if (status != 0) {
        return std::unexpected(std::string("GoogleTest reported the run as failed"));
    }
    if (listener->skip_message) {
        kestro::skip(*listener->skip_message);
    }
    return {};
}

std::vector<runner::TestCase> gtest_table() {
    std::vector<runner::TestCase> table;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            runner::TestCase test;
            test.name.text = full_name(info);
            test.ignore = disabled_name(info.test_suite_name()) || disabled_name(info.name());
            test.source_path = info.file();
            test.start_line = static_cast<std::size_t>(info.line());
            test.start_col = 1;
            test.end_line = test.start_line;
            test.end_col = 1;
            test.function.row = &run_gtest_test;
            test.function.row_index = gtest_tests().size();
            gtest_tests().push_back(&info);
            table.push_back(std::move(test));
        }
    }
    return table;
}

[[noreturn]] void refuse(const std::string& message) {
    (void)runtime::write_all(2, "error: " + message + "\n");
    runtime::exit_process(runtime::exit_failure);
}

// Settings GoogleTest reads when a test runs, which the runner has already acted on: the shard of
// Bazel's protocol (GoogleTest would shard the one test away) and its status file.
void unset_for_children() {
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE",
                             "GTEST_OUTPUT", "GTEST_FILTER", "GTEST_ALSO_RUN_DISABLED_TESTS"}) {
        unsetenv(name);
    }
}

void gtest_main() {
    std::vector<std::string> arguments = runtime::arguments();
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (auto refused = refuse_gtest_argument(arguments[i])) {
            refuse(*refused);
        }
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    // Only to see whether the command line has filters; the runner parses it for real below.
    const runner::ParsedCommandLine parsed = runner::parse_command_line_with(
        arguments, [](std::string_view) { return std::optional<std::string>(); });
    const auto* settings = std::get_if<runner::Settings>(&parsed.result);
    const bool has_filters = settings != nullptr && !settings->options.name_filters.empty();
    auto translated = arguments_from_environment(environment, has_filters);
    if (!translated) {
        refuse(translated.error());
    }
    arguments.insert(arguments.end(), translated->begin(), translated->end());
    unset_for_children();

    // GoogleTest sees no argument of the command line, which is kestro's.
    std::string program = arguments.front();
    int argc = 1;
    char* argv[] = {program.data(), nullptr};
    ::testing::InitGoogleTest(&argc, argv);
    runner::FixedOptions fixed;
    fixed.run_in_child_processes = true;
    runner::test_runner_main(arguments, gtest_table(), fixed);
}

}  // namespace
}  // namespace kestro::gtest

int main(int argc, char** argv) {
    // A death test of the "threadsafe" style runs the executable again with GoogleTest's own
    // arguments to reach its statement: that run is GoogleTest's alone.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test")) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    return kestro::runtime::run_process(argc, argv, &kestro::gtest::gtest_main);
}
