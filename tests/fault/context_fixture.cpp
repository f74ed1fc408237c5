// Failures that say more than their values: a message in a loop, nested scopes, a scope passed
// on to a spawned thread, a table's row and a typed test's type, enumerators, and the
// floating-point checks. The end-to-end tests compare the whole report.
#include <cstdint>
#include <string>

#include "kestro/checks.hpp"
#include "kestro/declarations.hpp"
#include "kestro/tables.hpp"
#include "kestro/thread.hpp"

namespace context_fixture {

namespace message {
KESTRO_TEST(in_a_loop) {
    const int doubled[] = {0, 3, 4, 7};
    for (int i = 0; i < 4; ++i) {
        KESTRO_EXPECT_EQ(i * 2, doubled[i], "row {}", i);
    }
}
}  // namespace message

namespace scope {
KESTRO_TEST(nested) {
    const std::string path = "config.ini";
    KESTRO_SCOPE("reading {}", path);
    for (int line = 1; line <= 2; ++line) {
        KESTRO_SCOPE("line {}", line);
        KESTRO_ASSERT_NE(line, 2, "key {}", "name");
    }
}

KESTRO_TEST(on_a_spawned_thread) {
    KESTRO_SCOPE("request {}", 7);
    kestro::JoinHandle worker = kestro::spawn("worker", [] { KESTRO_EXPECT(1 > 2); });
    KESTRO_ASSERT(!worker.join());
}
}  // namespace scope

namespace tables {
struct Parse {
    std::string text;
    int value;
};

kestro::runner::Rows<Parse> parse_rows() {
    return {{"zero", {"0", 0}}, {"seven", {"7", 8}}};
}

KESTRO_TEST_TABLE(parses, parse_rows, const Parse& row) {
    KESTRO_ASSERT_EQ(std::stoi(row.text), row.value);
}

using Widths = kestro::runner::TypeList<kestro::runner::Typed<std::int8_t, "i8">,
                                        kestro::runner::Typed<std::int32_t, "i32">>;

KESTRO_TEST_TYPED(holds_300, Widths) {
    KESTRO_ASSERT_EQ(static_cast<long long>(static_cast<T>(300)), 300);
}
}  // namespace tables

namespace values {
enum class Colour { red, green, blue };

KESTRO_TEST(enumerators) {
    KESTRO_ASSERT_EQ(Colour::red, Colour::blue);
}

KESTRO_TEST(not_an_enumerator) {
    KESTRO_ASSERT_EQ(static_cast<Colour>(5), Colour::green);
}

double measured() {
    return 100.5;
}

KESTRO_TEST(ulps) {
    KESTRO_ASSERT_DOUBLE_EQ(1.0 + 1e-15, 1.0);
}

KESTRO_TEST(relative) {
    KESTRO_ASSERT_NEAR_REL(measured(), 100.0, 0.001);
}
}  // namespace values

}  // namespace context_fixture
