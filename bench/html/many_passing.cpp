// KESTRO_BENCH_TESTS passing test cases, many::000000 and up, for bench/html_report.sh.
#include <array>
#include <source_location>

#include "kestro/declarations.hpp"
#include "kestro/numbered_names.hpp"

namespace many_tests {
namespace {
kestro::runner::TestResult passes() {
    return {};
}
constexpr std::size_t count = KESTRO_BENCH_TESTS;
// Has static storage, so the views of these characters taken for the entries below stay valid.
constexpr auto names = kestro::runner::numbered_names<count, 6>("many::");
// The lambda is called on the spot in a constant expression, so the whole table is built at
// compile time; the cases share one body and one source location.
constexpr auto entries = [] {
    std::array<kestro::runner::StaticTestCase, count> all{};
    for (std::size_t i = 0; i < count; ++i) {
        all[i] = kestro::runner::detail::make_static_test(
            std::string_view(names[i].data(), names[i].size()), {}, std::source_location::current(),
            kestro::runner::TestFunction::Kind::Test, &passes, nullptr);
    }
    return all;
}();
KESTRO_REGISTER_TEST_ARRAY(many, entries);
}  // namespace
}  // namespace many_tests
