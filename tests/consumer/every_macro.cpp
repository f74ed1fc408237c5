// A user's test file that includes every public header and uses every public macro, with
// operands of every kind (temporaries, elements of temporaries, bit-fields, volatile values),
// messages and scopes. It is compiled with the strictest warnings a user may turn on, the
// headers taken with a plain -I (CMakeLists.txt, scripts/test-examples), and its tests all pass.
#include "kestro/bench.hpp"
#include "kestro/check_context.hpp"
#include "kestro/check_operands.hpp"
#include "kestro/checked.hpp"
#include "kestro/checks.hpp"
#include "kestro/declarations.hpp"
#include "kestro/enum_names.hpp"
#include "kestro/fixtures.hpp"
#include "kestro/float_operands.hpp"
#include "kestro/kestro.hpp"
#include "kestro/numbered_names.hpp"
#include "kestro/panic.hpp"
#include "kestro/print_value.hpp"
#include "kestro/skip.hpp"
#include "kestro/tables.hpp"
#include "kestro/thread.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace consumer::every {

enum class Mode : std::uint8_t { fast, exact };
enum Plain { plain_a, plain_b };
// The underlying types run from bool to unsigned long long, signed and unsigned, so that comparing
// and formatting an enumerator compiles for each under the strict warnings.
enum class Wide : long long { low = -1, high = 1 };
enum class Huge : unsigned long long { one = 1 };
enum class Switch : bool { off, on };

// A reference to non-const cannot bind to a bit-field, so a check taking its operands that way
// would not compile with count.
struct Flags {
    unsigned ready : 1;
    unsigned count : 7;
};

// Holds a value for every key, so the tests dereference it unchecked; "k" gives "k=1".
std::optional<std::string> lookup(std::string_view key) {
    return std::string(key) + "=1";
}
std::vector<int> numbers() {
    return {1, 2, 3};
}
// Zero and above pass. The message begins with "neg", the part that some of the throwing checks
// look for.
void refuse(int value) {
    if (value < 0) {
        throw std::invalid_argument("negative");
    }
}

KESTRO_GLOBAL_SETUP(prepare) {}
KESTRO_GLOBAL_TEARDOWN(finish) {}

KESTRO_TEST(comparisons) {
    const std::size_t size = numbers().size();
    const int count = 3;
    KESTRO_ASSERT_EQ(size, 3U);
    KESTRO_ASSERT_EQ(size, count);
    // The built-in != would turn -1 into 4294967295, where unsigned has 32 bits, and call the two
    // equal; the check passes only by comparing their mathematical values.
    KESTRO_ASSERT_NE(-1, 4294967295U);
    KESTRO_ASSERT_LT(numbers().front(), numbers().back());
    KESTRO_ASSERT_LE(*lookup("k"), "k=1");
    KESTRO_ASSERT_GT(lookup("b")->size(), 1U, "key {}", "b");
    KESTRO_ASSERT_GE(numbers()[1], 2);
    KESTRO_EXPECT_EQ(*lookup("k"), std::string("k=1"), "{} {}", size, Mode::fast);
    KESTRO_EXPECT_NE(Mode::fast, Mode::exact);
    KESTRO_EXPECT_LT(plain_a, plain_b);
    KESTRO_EXPECT_NE(Wide::low, Wide::high, "{} {} {}", Wide::low, Huge::one, Switch::on);
    KESTRO_EXPECT_EQ(Huge::one, Huge::one);
    KESTRO_EXPECT_NE(Switch::on, Switch::off);
    KESTRO_EXPECT_LE(1, 1);
    KESTRO_EXPECT_GT(2.5, 2);
    KESTRO_EXPECT_GE('b', 'a');
    const Flags flags{1, 5};
    volatile int seen = 5;
    KESTRO_ASSERT_EQ(flags.count, seen, "ready {}", flags.ready);
    const int squares[] = {1, 4, 9};
    // An array meets a vector here, so it is the elements that must compare equal. The parentheses
    // keep the list's commas from splitting the macro's arguments; braces alone would not.
    KESTRO_ASSERT_EQ(squares, std::vector<int>({1, 4, 9}));
}

KESTRO_TEST(numbers_and_texts) {
    KESTRO_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-15);
    KESTRO_EXPECT_NEAR(numbers().back(), 3, 0, "close");
    // The product is 0.30000000000000004, the double next to 0.3, so plain equality would fail.
    KESTRO_ASSERT_DOUBLE_EQ(0.1 * 3, 0.3);
    KESTRO_EXPECT_DOUBLE_EQ(1.0, 1.0, "{}", 1);
    KESTRO_ASSERT_FLOAT_EQ(0.5F, 0.25F * 2.0F);
    KESTRO_EXPECT_FLOAT_EQ(1.0F, 1.0F);
    // The difference is 0.05, and a thousandth of 100 allows 0.1.
    KESTRO_ASSERT_NEAR_REL(100.0, 100.05, 1e-3);
    KESTRO_EXPECT_NEAR_REL(100.0F, 100.0F, 0.0F, "row {}", 2);
    // The temporary string lives until the end of the full expression that makes it, so the
    // pointer must be used before that.
    KESTRO_ASSERT_STREQ(lookup("k")->c_str(), "k=1");
    KESTRO_ASSERT_STRNE(std::string_view(*lookup("k")), "k");
    KESTRO_EXPECT_STREQ(*lookup("k"), std::string_view("k=1"), "text {}", "k");
    KESTRO_EXPECT_STRNE("a", "b");
}

KESTRO_TEST(exceptions_and_conditions) {
    KESTRO_ASSERT_THROWS(refuse(-1), std::invalid_argument);
    KESTRO_ASSERT_THROWS(refuse(-1), std::exception, "neg");
    KESTRO_EXPECT_THROWS(refuse(-1), std::invalid_argument, lookup("neg")->substr(0, 3), "{}", 1);
    // std::invalid_argument derives from std::logic_error, so naming a base class is enough.
    KESTRO_EXPECT_THROWS(refuse(-2), std::logic_error);
    KESTRO_ASSERT_NO_THROW(refuse(1));
    KESTRO_EXPECT_NO_THROW(refuse(2), "value {}", 2);
    KESTRO_ASSERT(numbers().size() == 3);
    KESTRO_EXPECT(!numbers().empty(), "{} numbers", numbers().size());
    REQUIRE(kestro::runtime::div(9U, 3U).pow(2) == 9U);
    REQUIRE(kestro::runtime::div(9U, 3U) == 3U, "divisor {}", 3);
}

KESTRO_TEST(scopes) {
    KESTRO_SCOPE("reading {}", std::string("config.ini"));
    for (int line = 0; line < 2; ++line) {
        KESTRO_SCOPE("line {}", line);
        KESTRO_ASSERT_GE(line, 0);
    }
    kestro::JoinHandle worker = kestro::spawn("worker", [] { KESTRO_EXPECT_EQ(1, 1); });
    KESTRO_ASSERT(!worker.join());
}

KESTRO_TEST(skipped) {
    KESTRO_SKIP("not here");
}

KESTRO_TEST(panics, KESTRO_SHOULD_PANIC("boom")) {
    kestro::runtime::panic_static("boom");
}

KESTRO_TEST(ignored, KESTRO_IGNORE("never run")) {}

KESTRO_TEST_RESULT(returns_a_result) {
    return {};
}

struct Fixture {
    int base = 2;
};

// base is named without an object, so the body has the fixture's members in scope.
KESTRO_TEST_F(Fixture, uses_the_fixture) {
    KESTRO_ASSERT_EQ(base, 2);
}

struct Row {
    int input;
    int doubled;
};

kestro::runner::Rows<Row> rows() {
    // The second row leaves its name empty, so rows with and without a name both compile.
    return {{"one", {1, 2}}, {{}, {2, 4}}};
}

KESTRO_TEST_TABLE(doubles, rows, const Row& row) {
    KESTRO_ASSERT_EQ(row.input * 2, row.doubled);
}

using Widths = kestro::runner::TypeList<kestro::runner::Typed<std::int32_t, "i32">,
                                        kestro::runner::Typed<std::int64_t, "i64">>;

KESTRO_TEST_TYPED(widths, Widths) {
    // T is the type taken from the list; with std::int64_t the operands differ in width.
    KESTRO_ASSERT_EQ(static_cast<T>(7), 7);
}

KESTRO_BENCH(sums) {
    bencher.iter([] { return numbers().size(); });
}

}  // namespace consumer::every
