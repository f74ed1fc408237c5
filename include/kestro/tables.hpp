// Tables of cases and typed tests: one declaration, one test case per row or per type.
//
//   struct TrimCase { std::string input, expected; };
//   kestro::runner::Rows<TrimCase> trim_rows() {
//       return {{"empty", {"", ""}}, {"inner_space", {" a b ", "a b"}}, {{}, {"x", "x"}}};
//   }
//   KESTRO_TEST_TABLE(trims, trim_rows, const TrimCase& row) { KESTRO_ASSERT_EQ(...); }
//
// gives the test cases trims::empty, trims::inner_space and trims::2. A row without a label is
// named by its index, zero-filled to the width of the largest index so that byte order is row
// order. The row function returns Rows<T> (labelled rows) or any indexable sequence of plain
// values (every row named by its index); it is called when the runner reads its table at the
// start of main (for the labels), and again in each row's test, which takes its own row: the
// values are built when the test runs, never at static initialisation. The body's parameter is
// declared as for any function taking a row value; the body returns what a KESTRO_TEST body may.
//
//   using Widths = kestro::runner::TypeList<kestro::runner::Typed<std::int32_t, "i32">,
//                                           kestro::runner::Typed<std::int64_t, "i64">>;
//   KESTRO_TEST_TYPED(round_trips, Widths) { T value{}; ... }
//
// gives round_trips::i32 and round_trips::i64; in the body, T is the row's type. A row's body
// runs in the scope "row {label}", a type's in "type {label}" (check_context.hpp): every check
// that fails in it says which row or type it was. Labels are the
// user's: a compiler's spelling of a type differs between compilers and holds "::".
// Attributes follow as for KESTRO_TEST and apply to every row. All of it is constant data.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestro/check_context.hpp"
#include "kestro/declarations.hpp"
#include "kestro/panic.hpp"

namespace kestro::runner {

template <class T>
struct Row {
    std::string label;  // empty: named by the row's index
    T value;
};
template <class T>
using Rows = std::vector<Row<T>>;

// A label as a template argument: Typed<int, "int">.
template <std::size_t Size>
struct Label {
    char text[Size];
    constexpr Label(const char (&from)[Size]) {  // NOLINT: implicit from a string literal
        for (std::size_t i = 0; i < Size; ++i) {
            text[i] = from[i];
        }
    }
    constexpr std::string_view view() const { return {text, Size - 1}; }
};

template <class T, Label L>
struct Typed {
    using type = T;
    static constexpr std::string_view label = L.view();
};

template <class... Named>
struct TypeList {};

namespace detail {

template <class R>
std::string_view row_label(const Row<R>& row) {
    return row.label;
}
template <class R>
std::string_view row_label(const R&) {
    return {};
}
template <class R>
const R& row_value(const Row<R>& row) {
    return row.value;
}
template <class R>
const R& row_value(const R& row) {
    return row;
}

// Out of line (and shared by every table of one row type), so that a file of many tables
// compiles about as fast as a file of as many tests.
template <class Sequence>
[[gnu::noinline]] void row_labels(const Sequence& rows, std::vector<std::string>& labels) {
    for (const auto& row : rows) {
        labels.emplace_back(row_label(row));
    }
}

// Panics unless `index` is a row of a table of `count` rows (it may have fewer rows than when it
// was read, or none could be built then).
void check_row_index(std::size_t index, std::size_t count);

template <class Sequence>
const auto& table_row(const Sequence& rows, std::size_t index) {
    check_row_index(index, std::size(rows));
    return row_value(rows[index]);
}

// The last part of a row's test name: its label, or its index zero-filled to the width of the
// largest index of a table of `count` rows.
std::string row_name(std::string_view label, std::size_t index, std::size_t count);

// The scope a row's test runs in, "row {name}", and a typed test's, "type {label}": the line its
// failed checks end with.
template <class Sequence>
std::string row_scope(const Sequence& rows, std::size_t index) {
    return "row " + row_name(row_label(rows[index]), index, std::size(rows));
}
inline std::string type_scope(std::string_view label) {
    return "type " + std::string(label);
}

constexpr StaticTestCase declared_table(std::string_view name, std::string_view scope,
                                        std::source_location where, RowFn row,
                                        std::initializer_list<TestMarker> markers) {
    StaticTestCase entry =
        declared_test(name, scope, where, TestFunction::Kind::Test, nullptr, nullptr, markers);
    entry.row = row;
    return entry;
}

template <class... Named>
constexpr std::size_t type_count(TypeList<Named...>*) {
    return sizeof...(Named);
}

}  // namespace detail
}  // namespace kestro::runner

// clang-format off
#define KESTRO_TEST_TABLE(name, rows, parameter, ...)                                              \
    namespace {                                                                                    \
    struct kestro_probe_##name;                                                                    \
    }                                                                                              \
    static auto name(parameter, kestro_probe_##name* = nullptr);                                   \
    namespace {                                                                                    \
    struct kestro_probe_##name {                                                                   \
        static constexpr std::string_view kestro_scope() {                                         \
            return std::source_location::current().function_name();                                \
        }                                                                                          \
        template <class KestroProbe = kestro_probe_##name>                                         \
        static ::kestro::runner::TestResult kestro_row(std::size_t kestro_index,                   \
                                                       std::vector<std::string>* kestro_labels) {  \
            const auto kestro_rows = rows();                                                       \
            if (kestro_labels != nullptr) {                                                        \
                ::kestro::runner::detail::row_labels(kestro_rows, *kestro_labels);                 \
                return {};                                                                         \
            }                                                                                      \
            const auto& kestro_value =                                                             \
                ::kestro::runner::detail::table_row(kestro_rows, kestro_index);                    \
            const ::kestro::runtime::detail::Scope kestro_row_scope(                               \
                ::kestro::runner::detail::row_scope(kestro_rows, kestro_index));                   \
            KestroProbe* const kestro_probe = nullptr;                                             \
            if constexpr (std::is_void_v<decltype(name(kestro_value, kestro_probe))>) {            \
                name(kestro_value, kestro_probe);                                                  \
                return {};                                                                         \
            } else {                                                                               \
                return ::kestro::runner::to_test_result(name(kestro_value, kestro_probe));         \
            }                                                                                      \
        }                                                                                          \
        static const ::kestro::runner::StaticTestCase kestro_entry;                                \
        static const ::kestro::runner::StaticTestBlock kestro_block;                               \
        static const ::kestro::runner::StaticTestBlock* const kestro_pointer;                      \
    };                                                                                             \
    }                                                                                              \
    constinit const ::kestro::runner::StaticTestCase kestro_probe_##name::kestro_entry =           \
        ::kestro::runner::detail::declared_table(#name, kestro_scope(),                            \
                                                 std::source_location::current(),                  \
                                                 &kestro_row<>, {__VA_ARGS__});                    \
    constinit const ::kestro::runner::StaticTestBlock kestro_probe_##name::kestro_block{           \
        &kestro_entry, 1};                                                                         \
    KESTRO_TEST_SECTION_ constinit const ::kestro::runner::StaticTestBlock* const                  \
        kestro_probe_##name::kestro_pointer = &kestro_block;                                       \
    static auto name(parameter, kestro_probe_##name*)

#define KESTRO_TEST_TYPED(name, types, ...)                                                       \
    template <class T>                                                                            \
    static auto name();                                                                           \
    namespace {                                                                                   \
    struct kestro_probe_##name {                                                                  \
        static constexpr std::string_view kestro_scope() {                                        \
            return std::source_location::current().function_name();                              \
        }                                                                                         \
        template <class KestroNamed>                                                              \
        static ::kestro::runner::TestResult kestro_run() {                                        \
            using T = typename KestroNamed::type;                                                 \
            const ::kestro::runtime::detail::Scope kestro_type_scope(                             \
                ::kestro::runner::detail::type_scope(KestroNamed::label));                        \
            if constexpr (std::is_void_v<decltype(name<T>())>) {                                  \
                name<T>();                                                                        \
                return {};                                                                        \
            } else {                                                                              \
                return ::kestro::runner::to_test_result(name<T>());                               \
            }                                                                                     \
        }                                                                                         \
        template <class... Named>                                                                 \
        static constexpr auto kestro_make(::kestro::runner::TypeList<Named...>*,                  \
                                          std::source_location where) {                           \
            return std::array<::kestro::runner::StaticTestCase, sizeof...(Named)>{                \
                kestro_with_label(::kestro::runner::detail::declared_test(                        \
                    #name, kestro_scope(), where, ::kestro::runner::TestFunction::Kind::Test,     \
                    &kestro_run<Named>, nullptr, {__VA_ARGS__}),                                  \
                    Named::label)...};                                                            \
        }                                                                                         \
        static constexpr ::kestro::runner::StaticTestCase kestro_with_label(                      \
            ::kestro::runner::StaticTestCase entry, std::string_view label) {                     \
            entry.label = label;                                                                  \
            return entry;                                                                         \
        }                                                                                         \
        static const std::array<::kestro::runner::StaticTestCase,                                 \
                                ::kestro::runner::detail::type_count(static_cast<types*>(nullptr))> \
            kestro_entries;                                                                       \
        static const ::kestro::runner::StaticTestBlock kestro_block;                              \
        static const ::kestro::runner::StaticTestBlock* const kestro_pointer;                     \
    };                                                                                            \
    }                                                                                             \
    constinit const std::array<::kestro::runner::StaticTestCase,                                  \
                               ::kestro::runner::detail::type_count(static_cast<types*>(nullptr))> \
        kestro_probe_##name::kestro_entries =                                                     \
            kestro_make(static_cast<types*>(nullptr), std::source_location::current());           \
    constinit const ::kestro::runner::StaticTestBlock kestro_probe_##name::kestro_block{          \
        kestro_entries.data(), kestro_entries.size()};                                            \
    KESTRO_TEST_SECTION_ constinit const ::kestro::runner::StaticTestBlock* const                 \
        kestro_probe_##name::kestro_pointer = &kestro_block;                                      \
    template <class T>                                                                            \
    static auto name()
// clang-format on
