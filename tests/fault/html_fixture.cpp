// The test bed of the HTML report: names and output that try to break out of the page (markup,
// a closing script tag, invalid UTF-8, terminal escapes), failures of both kinds, an ignored test
// and a benchmark, and a test that sleeps long enough to be interrupted. Every injected script
// would mark the page's root element with data-injected; the browser tests look for the mark.
#include <array>
#include <chrono>
#include <source_location>
#include <thread>

#include "kestro/bench.hpp"
#include "kestro/declarations.hpp"
#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"

namespace html_fixture {
namespace {

using kestro::runner::StaticTestCase;
using kestro::runner::TestResult;

#define KESTRO_HTML_FIXTURE_MARK_ "document.documentElement.setAttribute('data-injected','1')"

constexpr const char* hostile_output = "</script><script>" KESTRO_HTML_FIXTURE_MARK_
                                       "</script>\n"
                                       "<img src=x onerror=\"" KESTRO_HTML_FIXTURE_MARK_
                                       "\">\n"
                                       "<!-- --><svg onload=\"" KESTRO_HTML_FIXTURE_MARK_
                                       "\"></svg>\n"
                                       "\x1b[31mred text\x1b[0m and bad bytes \xff\xfe end\n";

TestResult prints_hostile_output_and_fails() {
    kestro::runtime::print(hostile_output);
    return TestResult(std::unexpected(std::string("hostile message </script><b>bold</b>")));
}

TestResult prints_hostile_output_and_passes() {
    kestro::runtime::print(hostile_output);
    return {};
}

TestResult passes() {
    return {};
}

TestResult sleeps() {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    return {};
}

// Long enough for the tests to interrupt it, short enough to end on its own when not.
TestResult sleeps_for_half_a_minute() {
    kestro::runtime::print("waiting to be interrupted\n");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return {};
}

constexpr StaticTestCase test(std::string_view name, kestro::runner::TestFn function,
                              std::source_location where = std::source_location::current()) {
    return kestro::runner::detail::make_static_test(
        name, {}, where, kestro::runner::TestFunction::Kind::Test, function, nullptr);
}

constexpr std::array entries{
    test("hostile::</script><script>" KESTRO_HTML_FIXTURE_MARK_ "</script>", &passes),
    test("hostile::<img src=x onerror=\"" KESTRO_HTML_FIXTURE_MARK_ "\">", &passes),
    test("hostile::bad \xff bytes and \x1b[1mbold\x1b[0m", &passes),
    test("hostile::output_and_fails", &prints_hostile_output_and_fails),
    test("hostile::output_and_passes", &prints_hostile_output_and_passes),
    test("sleep::a", &sleeps),
    test("sleep::b", &sleeps),
    test("sleep::c", &sleeps),
    test("sleep::d", &sleeps),
    test("wait::interrupted", &sleeps_for_half_a_minute),
};
KESTRO_REGISTER_TEST_ARRAY(html, entries);

}  // namespace
}  // namespace html_fixture

namespace html_fixture::plain {
namespace {

KESTRO_TEST(fails) {
    kestro::runtime::panic("plain failure text");
}

KESTRO_TEST(ignored, KESTRO_IGNORE("ignored on purpose")) {}

}  // namespace
}  // namespace html_fixture::plain

namespace html_fixture::bench {
namespace {

KESTRO_BENCH(sum) {
    bencher.iter([] {
        unsigned total = 0;
        for (unsigned i = 0; i < 100; ++i) {
            total += i;
        }
        return total;
    });
}

}  // namespace
}  // namespace html_fixture::bench
