// 10,000 test cases in one table: many::00000 … many::09999. Every tenth, from the fourth,
// fails; every tenth, from the eighth, is ignored; the rest pass.
#include <array>
#include <source_location>

#include "kestro/declarations.hpp"
#include "kestro/numbered_names.hpp"

namespace many_tests {
namespace {

using kestro::runner::StaticTestCase;
using kestro::runner::TestResult;

TestResult passes() {
    return {};
}
TestResult fails() {
    return TestResult(std::unexpected(std::string("planned failure")));
}

constexpr std::size_t count = 10000;
constexpr auto names = kestro::runner::numbered_names<count, 5>("many::");

constexpr auto entries = [] {
    std::array<StaticTestCase, count> all{};
    for (std::size_t i = 0; i < count; ++i) {
        all[i] = kestro::runner::detail::make_static_test(
            std::string_view(names[i].data(), names[i].size()), {}, std::source_location::current(),
            kestro::runner::TestFunction::Kind::Test, i % 10 == 3 ? &fails : &passes, nullptr);
        all[i].ignore = i % 10 == 7;
    }
    return all;
}();

KESTRO_REGISTER_TEST_ARRAY(many, entries);

}  // namespace
}  // namespace many_tests
