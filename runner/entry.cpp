#include "kestro/declarations.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "kestro/panic.hpp"
#include "kestro/tables.hpp"
#include "runner/duplicate_names.hpp"
#include "runner/engine/driver.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/process/process.hpp"

// The linker gathers every KESTRO_TEST_SECTION_ pointer between these two symbols. They are weak
// so that a program without any declared test still links.
extern "C" {
extern const kestro::runner::StaticTestBlock* const __start_kestro_test_table[]
    __attribute__((weak));
extern const kestro::runner::StaticTestBlock* const __stop_kestro_test_table[]
    __attribute__((weak));
}

namespace kestro::runner {

std::optional<std::string_view> mode_label(const TestCase& test_case) {
    if (test_case.ignore) {
        return std::nullopt;
    }
    if (test_case.panic_expectation.kind != PanicExpectation::Kind::No) {
        return "should panic";
    }
    if (test_case.expect_compile_failure) {
        return "compile fail";
    }
    if (test_case.compile_only) {
        return "compile";
    }
    return std::nullopt;
}

TestResult result_from_status(std::uint8_t status) {
    if (status == 0) {
        return {};
    }
    return std::unexpected("the test returned a termination value with a non-zero status code (" +
                           std::to_string(static_cast<int>(status)) +
                           ") which indicates a failure");
}

namespace {

// The namespaces of a probe's function_name(), e.g. "kestro_models", "tests" from
// "static constexpr std::string_view kestro_models::tests::kestro_probe_x::scope()".
std::vector<std::string_view> scope_namespaces(std::string_view scope) {
    std::vector<std::string_view> parts;
    const auto probe = scope.find("kestro_probe_");
    if (probe == std::string_view::npos) {
        return parts;
    }
    std::string_view qualified = scope.substr(0, probe);
    const auto type_end = qualified.find("string_view ");
    if (type_end != std::string_view::npos) {
        qualified.remove_prefix(type_end + std::string_view("string_view ").size());
    }
    while (!qualified.empty()) {
        const auto sep = qualified.find("::");
        const std::string_view part = qualified.substr(0, sep);
        if (!part.empty() && part != "{anonymous}" && part != "(anonymous namespace)") {
            parts.push_back(part);
        }
        if (sep == std::string_view::npos) {
            break;
        }
        qualified.remove_prefix(sep + 2);
    }
    return parts;
}

TestCase to_test_case(const StaticTestCase& entry) {
    TestCase test;
    test.name.text = static_test_name(entry);
    test.ignore = entry.ignore;
    if (entry.has_ignore_message) {
        test.ignore_message = std::string(entry.ignore_message);
    }
    test.source_path = std::string(entry.source_path);
    test.start_line = entry.start_line;
    test.start_col = entry.start_col;
    test.end_line = entry.end_line;
    test.end_col = entry.end_col;
    test.panic_expectation.kind = entry.panic_kind;
    test.panic_expectation.message = std::string(entry.expected_panic_text);
    test.expect_compile_failure = entry.expect_compile_failure;
    test.compile_only = entry.compile_only;
    test.kind = entry.kind;
    test.function = TestFunction{entry.function_kind, entry.test, entry.bench};
    test.location = entry.location;
    return test;
}

// The namespace path below the outermost namespace, then the declared name.
std::string scoped_name(const StaticTestCase& entry) {
    if (entry.scope.empty()) {
        return std::string(entry.name);
    }
    const auto namespaces = scope_namespaces(entry.scope);
    std::string name;
    // The outermost namespace is the library's root; names are paths below it.
    for (std::size_t i = 1; i < namespaces.size(); ++i) {
        name.append(namespaces[i]);
        name.append("::");
    }
    name.append(entry.name);
    return name;
}

// One test case per row of a table: "{name}::{label}", or the row's index zero-filled to the
// width of the largest index, so that byte order is row order. The labels come from the row
// function, called here once; a table whose rows cannot be built is one test case under the
// table's own name, which fails when it runs (the row function fails again there, reported).
void add_table_rows(const StaticTestCase& entry, TestCase table_case,
                    std::vector<TestCase>& table) {
    table_case.function.row = entry.row;
    // Silently: what the row function prints, and its failure, belong to the row's test (where
    // it fails again); a report here would also spend the once-per-process backtrace hint.
    runtime::OutputCapture previous_capture =
        runtime::set_output_capture(std::make_shared<runtime::CaptureBuffer>());
    runtime::PanicHook previous_hook = runtime::take_hook();
    runtime::set_hook([](const runtime::PanicInfo&) {});
    std::vector<std::string> row_labels;
    const auto read = runtime::catch_unwind(
        [&] { return entry.row(table_rows_failed, &row_labels); }, entry.location);
    runtime::set_hook(std::move(previous_hook));
    runtime::set_output_capture(std::move(previous_capture));
    if (!read) {
        table_case.function.row_index = table_rows_failed;
        table.push_back(std::move(table_case));
        return;
    }
    for (std::size_t i = 0; i < row_labels.size(); ++i) {
        TestCase row = table_case;
        row.name.text += "::" + detail::row_name(row_labels[i], i, row_labels.size());
        row.function.row_index = i;
        table.push_back(std::move(row));
    }
}

}  // namespace

namespace detail {
std::string row_name(std::string_view label, std::size_t index, std::size_t count) {
    if (!label.empty()) {
        return std::string(label);
    }
    const std::size_t width = std::to_string(count == 0 ? 0 : count - 1).size();
    std::string name = std::to_string(index);
    name.insert(0, width - name.size(), '0');
    return name;
}

void check_row_index(std::size_t index, std::size_t count) {
    if (index == table_rows_failed) {
        runtime::panic_static("the rows of this table could not be built when it was read");
    }
    if (index >= count) {
        runtime::panic("the table has no row " + std::to_string(index) + " any more");
    }
}
}  // namespace detail

std::string static_test_name(const StaticTestCase& entry) {
    std::string name = scoped_name(entry);
    if (!entry.label.empty()) {
        name.append("::");
        name.append(entry.label);
    }
    return name;
}

std::vector<TestCase> registered_test_table() {
    std::vector<TestCase> table;
    if (__start_kestro_test_table != nullptr) {
        for (auto block = __start_kestro_test_table; block != __stop_kestro_test_table; ++block) {
            for (std::size_t i = 0; i < (*block)->count; ++i) {
                const StaticTestCase& entry = (*block)->first[i];
                if (entry.row != nullptr) {
                    add_table_rows(entry, to_test_case(entry), table);
                } else {
                    table.push_back(to_test_case(entry));
                }
            }
        }
    }
    std::sort(table.begin(), table.end(),
              [](const TestCase& a, const TestCase& b) { return a.name.text < b.name.text; });
    // Reported at the first of the declarations, which the message lists.
    if (auto duplicate = find_duplicate_name(table)) {
        runtime::panic(std::move(duplicate->message), duplicate->first.line() != 0
                                                          ? duplicate->first
                                                          : std::source_location::current());
    }
    return table;
}

void test_table_main(std::vector<TestCase> table) {
    const std::vector<std::string> arguments = runtime::arguments();
    for (const TestCase& test : table) {
        if (test.function.kind == TestFunction::Kind::BenchmarkAsTest) {
            runtime::panic("non-static tests passed to test_table_main: " + test.name.text);
        }
    }
    test_runner_main(arguments, std::move(table), std::nullopt);
}

}  // namespace kestro::runner
