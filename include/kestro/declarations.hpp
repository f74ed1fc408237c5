// Test cases, the static test table and the test-declaration macros.
//
// A declared test is constant-initialised data: the macros place a pointer to a StaticTestBlock
// in the linker section "kestro_test_table"; the runner gathers the blocks when main runs, names
// each entry and sorts the table by name. No code runs at static initialisation.
//
// Declaring tests (the five markers; fixtures and tables of cases are in fixtures.hpp and
// tables.hpp):
//
//   KESTRO_TEST(name) { ... }                 a test; the body takes no arguments and returns
//                                             void, an ExitCode, or a TestResult (an error text
//                                             fails the test)
//   KESTRO_TEST_RESULT(name) { ... }          a test whose body returns a TestResult on every
//                                             path: `return {};`, `return std::unexpected("…");`
//   KESTRO_BENCH(name) { ... bencher ... }    a benchmark; the body receives
//                                             `kestro::runner::Bencher& bencher`
//   KESTRO_SHOULD_PANIC / KESTRO_SHOULD_PANIC("text")
//                                             attribute: the test passes only if it panics (and
//                                             the message contains the text)
//   KESTRO_IGNORE / KESTRO_IGNORE("reason")   attribute: skipped unless ignored tests are
//                                             requested
//
// Attributes follow the name: KESTRO_TEST(parses, KESTRO_SHOULD_PANIC("bad input")).
// A test's name is the path of its namespace below the outermost one, then the identifier:
// KESTRO_TEST(x) inside kestro_models::tests is "tests::x" (anonymous namespaces are left out).
// Its position is where the macro is written: start = the macro's line and column, end = start
// plus the length of the identifier.
#pragma once

#include <version>
#if !defined(__cpp_lib_expected)
#error "kestro needs C++23 with <expected>: g++ 12 or later, or clang 19 or later"
#endif

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kestro::runner {

class Bencher;

enum class NameAlignment : std::uint8_t { Unpadded = 0, PadRight = 1 };

enum class TestKind : std::uint8_t { Unit = 0, Integration = 1, Doc = 2, Unknown = 3 };

// Success, or the error text that fails the test.
using TestResult = std::expected<void, std::string>;
using TestFn = TestResult (*)();
using BenchFn = TestResult (*)(Bencher&);
// A table of cases (tables.hpp): with `labels`, stores the label of every row there (empty: the
// row is named by its index); without, runs the row with this index. One function, so that the
// rows are built in one place of the program.
using RowFn = TestResult (*)(std::size_t index, std::vector<std::string>* labels);
// The row index of a table whose rows could not be built when the table was read.
inline constexpr std::size_t table_rows_failed = static_cast<std::size_t>(-1);

struct TestFunction {
    enum class Kind : std::uint8_t { Test, Benchmark, BenchmarkAsTest };
    Kind kind = Kind::Test;
    TestFn test = nullptr;    // Test
    BenchFn bench = nullptr;  // Benchmark, BenchmarkAsTest
    RowFn row = nullptr;      // Test: a row of a table, called with row_index instead of `test`
    std::size_t row_index = 0;
};

struct PanicExpectation {
    enum class Kind : std::uint8_t { No, Yes, YesWithMessage };
    Kind kind = Kind::No;
    std::string message;  // the expected text of YesWithMessage
};

// How a KESTRO_SHOULD_CRASH test's process must end: by any crash (a signal, or a non-zero exit
// status), by one signal, or with one exit status.
struct ProcessEnd {
    enum class Kind : std::uint8_t { Any, Signal, ExitStatus };
    Kind kind = Kind::Any;
    int value = 0;  // the signal number or the exit status
};

// A termination value a test body may return: status 0 is success.
struct ExitCode {
    std::uint8_t status = 0;
};

// "the test returned a termination value with a non-zero status code ({}) which indicates a
// failure" for a non-zero status.
TestResult result_from_status(std::uint8_t status);

namespace detail {
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<std::unexpected<E>> = true;
}  // namespace detail

// A body may also return a bare std::unexpected of anything a std::string is made from.
template <class R>
TestResult to_test_result(R&& value) {
    using V = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<V, TestResult>) {
        return std::forward<R>(value);
    } else if constexpr (std::is_same_v<V, ExitCode>) {
        return result_from_status(value.status);
    } else if constexpr (detail::is_unexpected<V>) {
        return TestResult(std::unexpect, std::string(std::forward<R>(value).error()));
    } else {
        static_assert(std::is_same_v<V, void>, "a test returns void, ExitCode or TestResult");
    }
}

// Constant-initialised description of a declared test.
struct StaticTestCase {
    std::string_view name;   // the identifier, or the full name when `scope` is empty
    std::string_view scope;  // function_name() of a probe in the test's namespace, or empty
    bool ignore = false;
    bool has_ignore_message = false;
    std::string_view ignore_message;
    std::string_view source_path;
    std::size_t start_line = 0, start_col = 0, end_line = 0, end_col = 0;
    PanicExpectation::Kind panic_kind = PanicExpectation::Kind::No;
    std::string_view expected_panic_text;
    bool expect_crash = false;
    ProcessEnd expected_end;
    std::string_view expected_crash_text;
    bool expect_compile_failure = false;
    bool compile_only = false;
    TestKind kind = TestKind::Unit;
    TestFunction::Kind function_kind = TestFunction::Kind::Test;
    TestFn test = nullptr;
    BenchFn bench = nullptr;
    std::source_location location{};  // the declaration macro's position
    std::string_view label;           // a typed test's type label: the name is "{name}::{label}"
    RowFn row = nullptr;  // a table of cases: one test case per row, "{name}::{row label}"
};

struct StaticTestBlock {
    const StaticTestCase* first;
    std::size_t count;
};

// The attributes of the declaration macros.
struct TestAttributes {
    bool ignore = false;
    bool has_ignore_message = false;
    std::string_view ignore_message;
    PanicExpectation::Kind panic_kind = PanicExpectation::Kind::No;
    std::string_view expected_panic_text;
    bool expect_crash = false;
    ProcessEnd expected_end;
    std::string_view expected_crash_text;
};

// KESTRO_SHOULD_PANIC, KESTRO_SHOULD_CRASH and KESTRO_IGNORE, with or without their text (and
// the crash's way of ending). All are one type, so that a declaration's attributes are a plain
// list and no template is instantiated per declaration.
struct TestMarker {
    enum class Kind : std::uint8_t { ShouldPanic, Ignore, ShouldCrash };
    Kind kind = Kind::ShouldPanic;
    bool has_text = false;
    std::string_view text;
    ProcessEnd end{};
    constexpr TestMarker operator()(std::string_view with_text) const {
        return TestMarker{kind, true, with_text, end};
    }
    constexpr TestMarker operator()(ProcessEnd ending) const {
        return TestMarker{kind, has_text, text, ending};
    }
    constexpr TestMarker operator()(ProcessEnd ending, std::string_view with_text) const {
        return TestMarker{kind, true, with_text, ending};
    }
    constexpr void apply(TestAttributes& a) const {
        if (kind == Kind::ShouldPanic) {
            a.panic_kind =
                has_text ? PanicExpectation::Kind::YesWithMessage : PanicExpectation::Kind::Yes;
            a.expected_panic_text = text;
        } else if (kind == Kind::ShouldCrash) {
            a.expect_crash = true;
            a.expected_end = end;
            a.expected_crash_text = text;
        } else {
            a.ignore = true;
            a.has_ignore_message = has_text;
            a.ignore_message = text;
        }
    }
};

inline constexpr TestMarker should_panic{TestMarker::Kind::ShouldPanic, false, {}};
inline constexpr TestMarker ignore{TestMarker::Kind::Ignore, false, {}};
inline constexpr TestMarker should_crash{TestMarker::Kind::ShouldCrash, false, {}};

namespace detail {

// The entry of a declared test. Not a template: g++ 12 spends time proportional to the number of
// names in the enclosing namespaces on every template argument deduction, so a file of many
// tests would compile in quadratic time.
constexpr StaticTestCase declared_test(std::string_view name, std::string_view scope,
                                       std::source_location where, TestFunction::Kind kind,
                                       TestFn test, BenchFn bench,
                                       std::initializer_list<TestMarker> markers) {
    TestAttributes attributes;
    for (const TestMarker& marker : markers) {
        marker.apply(attributes);
    }
    StaticTestCase entry;
    entry.name = name;
    entry.scope = scope;
    entry.ignore = attributes.ignore;
    entry.has_ignore_message = attributes.has_ignore_message;
    entry.ignore_message = attributes.ignore_message;
    entry.source_path = where.file_name();
    entry.start_line = where.line();
    entry.start_col = where.column();
    entry.end_line = where.line();
    entry.end_col = where.column() + name.size();
    entry.panic_kind = attributes.panic_kind;
    entry.expected_panic_text = attributes.expected_panic_text;
    entry.expect_crash = attributes.expect_crash;
    entry.expected_end = attributes.expected_end;
    entry.expected_crash_text = attributes.expected_crash_text;
    entry.function_kind = kind;
    entry.test = test;
    entry.bench = bench;
    entry.location = where;
    return entry;
}

template <class... Markers>
constexpr StaticTestCase make_static_test(std::string_view name, std::string_view scope,
                                          std::source_location where, TestFunction::Kind kind,
                                          TestFn test, BenchFn bench, Markers... markers) {
    return declared_test(name, scope, where, kind, test, bench, {markers...});
}

}  // namespace detail
}  // namespace kestro::runner

namespace kestro {

using runner::ExitCode;
using runner::TestResult;

// The ways of ending of KESTRO_SHOULD_CRASH: KESTRO_SHOULD_CRASH(kestro::by_signal(SIGABRT)),
// KESTRO_SHOULD_CRASH(kestro::with_exit_status(3), "text").
constexpr runner::ProcessEnd by_signal(int number) {
    return {runner::ProcessEnd::Kind::Signal, number};
}
constexpr runner::ProcessEnd with_exit_status(int status) {
    return {runner::ProcessEnd::Kind::ExitStatus, status};
}

}  // namespace kestro

#define KESTRO_TEST_SECTION_ [[gnu::used, gnu::section("kestro_test_table")]]

// Registers a constant array of StaticTestCase entries (for names that no identifier spells).
#define KESTRO_REGISTER_TEST_ARRAY(id, array)                                                     \
    static constinit const ::kestro::runner::StaticTestBlock kestro_block_##id{std::data(array),  \
                                                                               std::size(array)}; \
    KESTRO_TEST_SECTION_ static constinit const ::kestro::runner::StaticTestBlock* const          \
        kestro_block_ptr_##id = &kestro_block_##id

// One declaration: a probe class in an anonymous namespace (internal linkage, as the test
// function) whose members are the entry, its block and the section pointer, so that a test adds
// only its own function to the enclosing namespace; g++ 12 walks those names on each template
// instantiation. kestro_scope()'s function_name() names the namespace.
//
// The body's return type is deduced, so kestro_run may look at it only once the body is defined:
// kestro_run is a template whose call of the body depends on its parameter (the body takes a
// pointer to the probe, defaulted to null, or the bencher), so every compiler checks the call
// when the template is instantiated at the end of the file rather than where it is written.
// clang-format off
#define KESTRO_PROBE_(name, template_head, run_signature, call, kind, test, bench, ...)      \
    namespace {                                                                              \
    struct kestro_probe_##name {                                                             \
        static constexpr std::string_view kestro_scope() {                                   \
            return std::source_location::current().function_name();                          \
        }                                                                                    \
        template <template_head>                                                             \
        static ::kestro::runner::TestResult kestro_run run_signature {                       \
            if constexpr (std::is_void_v<decltype(call)>) {                                  \
                call;                                                                        \
                return {};                                                                   \
            } else {                                                                         \
                return ::kestro::runner::to_test_result(call);                               \
            }                                                                                \
        }                                                                                    \
        static const ::kestro::runner::StaticTestCase kestro_entry;                          \
        static const ::kestro::runner::StaticTestBlock kestro_block;                         \
        static const ::kestro::runner::StaticTestBlock* const kestro_pointer;                \
    };                                                                                       \
    }                                                                                        \
    constinit const ::kestro::runner::StaticTestCase kestro_probe_##name::kestro_entry =     \
        ::kestro::runner::detail::declared_test(#name, kestro_scope(),                       \
                                                std::source_location::current(), kind, test, \
                                                bench, {__VA_ARGS__});                       \
    constinit const ::kestro::runner::StaticTestBlock kestro_probe_##name::kestro_block{     \
        &kestro_entry, 1};                                                                   \
    KESTRO_TEST_SECTION_ constinit const ::kestro::runner::StaticTestBlock* const            \
        kestro_probe_##name::kestro_pointer = &kestro_block
// clang-format on

#define KESTRO_TEST(name, ...)                                                        \
    namespace {                                                                       \
    struct kestro_probe_##name;                                                       \
    }                                                                                 \
    static auto name(kestro_probe_##name* = nullptr);                                 \
    KESTRO_PROBE_(name, class KestroProbe = kestro_probe_##name, (),                  \
                  name(static_cast<KestroProbe*>(nullptr)),                           \
                  ::kestro::runner::TestFunction::Kind::Test, &kestro_run<>, nullptr, \
                  __VA_ARGS__);                                                       \
    static auto name(kestro_probe_##name*)

// A test whose body returns a TestResult on every path, so that it can write `return {};` and
// `return std::unexpected("why");` without naming the type.
#define KESTRO_TEST_RESULT(name, ...)                                                    \
    static ::kestro::runner::TestResult name();                                          \
    KESTRO_PROBE_(name, int = 0, (), name(), ::kestro::runner::TestFunction::Kind::Test, \
                  &kestro_run<>, nullptr, __VA_ARGS__);                                  \
    static ::kestro::runner::TestResult name()

#define KESTRO_BENCH(name, ...)                                                            \
    static auto name(::kestro::runner::Bencher&);                                          \
    KESTRO_PROBE_(name, class KestroBencher = ::kestro::runner::Bencher,                   \
                  (KestroBencher & bencher), name(bencher),                                \
                  ::kestro::runner::TestFunction::Kind::Benchmark, nullptr, &kestro_run<>, \
                  __VA_ARGS__);                                                            \
    static auto name([[maybe_unused]] ::kestro::runner::Bencher& bencher)

#define KESTRO_SHOULD_PANIC ::kestro::runner::should_panic
#define KESTRO_IGNORE ::kestro::runner::ignore
#define KESTRO_SHOULD_CRASH ::kestro::runner::should_crash
