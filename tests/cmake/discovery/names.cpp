// Names that CMake and CTest would read as something else unless discovery keeps their bytes:
// list separators, variable references, bracket ends, escapes, control characters, non-ASCII, a
// leading dash. Next to them, an ignored test and a benchmark.
#include <array>
#include <kestro/kestro.hpp>
#include <source_location>

namespace discovery {
namespace {

kestro::runner::TestResult passes() {
    return {};
}

constexpr kestro::runner::StaticTestCase entry(std::string_view name) {
    return kestro::runner::detail::make_static_test(name, {}, std::source_location::current(),
                                                    kestro::runner::TestFunction::Kind::Test,
                                                    &passes, nullptr);
}

constexpr std::array entries{
    entry("weird::esc\x1bname"),   entry("weird::quote\"name"), entry("weird::tab\tname"),
    entry("weird::with space"),    entry("weird::semi;colon"),  entry("weird::dollar${X}"),
    entry("weird::bracket]=]end"), entry("weird::back\\slash"), entry("-leading-dash"),
    entry("weird::open[bracket"),  entry("weird::hash#mark"),
};
KESTRO_REGISTER_TEST_ARRAY(weird, entries);

}  // namespace

namespace weird {
KESTRO_TEST(ünïcödé) {}
}  // namespace weird
KESTRO_TEST(ignored_by_default, KESTRO_IGNORE("runs only when asked")) {}
KESTRO_BENCH(not_a_test) {
    bencher.iter([] { return 1; });
}

}  // namespace discovery
