// Operands of every kind a check takes, each passing and failing: temporaries and what lives
// inside them, bit-fields, move-only and non-copyable values, arrays, literals and volatile
// values. The failing case's report reads the operands after the comparison, so an operand that
// had died before it would show the wrong value here, and AddressSanitizer (CI runs this suite
// under it) reports the read.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kestro/checks.hpp"

namespace operands {

// The failing row compares 40 times `a` with 40 times `b`, so its report has to print the whole
// text from inside the optional, not just note that the two differ.
struct Document {
    // By value, as an INI reader's lookup may: the string lives inside the returned optional.
    std::optional<std::string> get(std::string_view, std::string_view) const {
        // Forty characters exceed the small-string buffer of the common standard libraries, so the
        // text sits in a heap block of its own. Once the optional dies that block is freed, and a
        // later read through `*doc.get(...)` is one AddressSanitizer can see. Both arguments are
        // ignored.
        return std::string(40, 'a');
    }
};

struct Ring {
    std::vector<int> items;
    // Returns a copy, so `ring_of(7, 8).to_vector().front()` refers into a second temporary,
    // separate from the Ring. Both live only to the end of the full expression that made them.
    std::vector<int> to_vector() const { return items; }
};
Ring ring_of(int a, int b) {
    return Ring{{a, b}};
}

// `low` holds 0 to 7 and `high` 0 to 31, so the 5 and 17 used in the table are stored unchanged. A
// non-const reference cannot bind to a bit-field, and a const one binds to a temporary copy, so a
// check has to cope with operands that have no address.
struct Bits {
    unsigned low : 3;
    unsigned high : 5;
};

// The unique_ptr member rules out copying, so a check that copied its operands would not compile
// with this type.
struct MoveOnly {
    explicit MoveOnly(int v) : value(std::make_unique<int>(v)) {}
    std::unique_ptr<int> value;
    // Compares the pointed-to numbers, so two separately built `MoveOnly(3)` are equal although
    // their pointers differ. Neither side may have been moved from, since the pointers are
    // dereferenced without a test.
    friend bool operator==(const MoveOnly& a, const MoveOnly& b) { return *a.value == *b.value; }
};
// The table expects exactly this form, as in `left: MoveOnly(3)`. It reads the pointee after the
// comparison, so the operand must still own its value by then.
void kestro_print(std::ostream& out, const MoveOnly& m) {
    out << "MoveOnly(" << *m.value << ")";
}

// Neither copyable nor movable: only ever a prvalue or a named object.
struct Pinned {
    explicit Pinned(int v) : value(v) {}
    // Declaring the copy operations, even as deleted, also keeps the compiler from declaring move
    // operations, so `std::move` on a Pinned finds only the deleted copy.
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    int value;
    friend bool operator==(const Pinned& a, const Pinned& b) { return a.value == b.value; }
};
void kestro_print(std::ostream& out, const Pinned& p) {
    out << "Pinned(" << p.value << ")";
}
// Has to return a prvalue: C++17 builds it directly in the caller's object, with no move.
// Returning a named local instead would not compile.
Pinned pinned(int v) {
    return Pinned(v);
}

// Both numbers are exact in binary, and so is 1.25 - 1.0 = 0.25: NEAR holds at a tolerance of
// 0.25, limit included, and fails at 0.125. For DOUBLE_EQ, doubles from 0.5 up to 1 lie 2^-53
// apart, so 0.5 and 0.75 are 2^51 = 2251799813685248 steps apart.
std::vector<double> readings() {
    return {0.5, 1.25};
}
// Gives the rows a string that owns its characters. In `std::string_view(owned("view"))` the view
// points into that temporary and is valid only as long as it.
std::string owned(std::string_view text) {
    return std::string(text);
}
// The THROWS rows quote this call in their expected message, so renaming the function changes that
// text too.
void fail_with(const std::string& what) {
    throw std::runtime_error(what);
}

}  // namespace operands

namespace {

namespace rt = kestro::runtime;
using namespace operands;

// The message of the panic `check` raises, or nothing when it holds.
std::optional<std::string> failure_of(const std::function<void()>& check) {
    // Stays empty unless the hook runs, which is how a caller tells a check that held from one
    // that failed with an empty message.
    std::optional<std::string> message;
    (void)rt::take_hook();
    // The hook writes to the local `message` by reference, so it must be removed before this
    // function returns, which the last take_hook does. The text is copied into a string of its own
    // to outlast the hook call.
    rt::set_hook([&](const rt::PanicInfo& info) { message = std::string(info.payload.message()); });
    (void)rt::catch_unwind(check);
    (void)rt::take_hook();
    return message;
}

// The closures capture nothing and build their operands inside the check itself, so each
// temporary's lifetime is the one the macro gives it.
struct OperandCase {
    const char* what;
    std::function<void()> holds;
    // May contain several checks, where the earlier ones hold and the last one panics. In the
    // volatile row `on` equals true, then `counter` is compared with 4.
    std::function<void()> fails;
    // Compared as a whole, so the padding that right-aligns the labels counts as well.
    std::string message;  // of `fails`
};

// clang-format off
const std::vector<OperandCase> operand_cases = {
    {"the value inside an optional returned by value",
     [] { Document doc; KESTRO_ASSERT_EQ(*doc.get("s", "k"), std::string(40, 'a')); },
     [] { Document doc; KESTRO_ASSERT_EQ(*doc.get("s", "k"), std::string(40, 'b')); },
     "assertion `left == right` failed\n  left: \"" + std::string(40, 'a') + "\"\n right: \"" +
         std::string(40, 'b') + "\""},
    {"elements of temporary containers",
     [] { KESTRO_ASSERT_EQ(ring_of(7, 8).to_vector().front(), ring_of(7, 9).to_vector().front()); },
     [] { KESTRO_ASSERT_EQ(ring_of(7, 8).to_vector().front(), ring_of(9, 9).to_vector().front()); },
     "assertion `left == right` failed\n  left: 7\n right: 9"},
    {"a member of a temporary pair",
     [] { KESTRO_ASSERT_NE(std::make_pair(owned("one"), 1).first, "two"); },
     [] { KESTRO_ASSERT_NE(std::make_pair(owned("one"), 1).first, "one"); },
     "assertion `left != right` failed\n  left: \"one\"\n right: \"one\""},
    {"an element of a temporary tuple",
     [] { KESTRO_ASSERT_LT(std::get<0>(std::make_tuple(owned("a"))), owned("b")); },
     [] { KESTRO_ASSERT_LT(std::get<0>(std::make_tuple(owned("c"))), owned("b")); },
     "assertion `left < right` failed\n  left: \"c\"\n right: \"b\""},
    {"a view of a temporary string",
     [] { KESTRO_ASSERT_EQ(std::string_view(owned("view")), "view"); },
     [] { KESTRO_ASSERT_EQ(std::string_view(owned("view")), "vie"); },
     "assertion `left == right` failed\n  left: \"view\"\n right: \"vie\""},
    {"bit-fields",
     [] { const Bits bits{5, 17}; KESTRO_ASSERT_EQ(bits.low, 5U); KESTRO_ASSERT_GT(bits.high, bits.low); },
     [] { const Bits bits{5, 17}; KESTRO_ASSERT_GE(bits.low, bits.high); },
     "assertion `left >= right` failed\n  left: 5\n right: 17"},
    {"move-only values",
     [] { KESTRO_ASSERT_EQ(MoveOnly(3), MoveOnly(3)); },
     [] { const MoveOnly three(3); KESTRO_ASSERT_EQ(three, MoveOnly(4)); },
     "assertion `left == right` failed\n  left: MoveOnly(3)\n right: MoveOnly(4)"},
    {"values that can be neither copied nor moved",
     [] { KESTRO_ASSERT_EQ(pinned(1), pinned(1)); },
     [] { const Pinned one(1); KESTRO_ASSERT_EQ(one, pinned(2)); },
     "assertion `left == right` failed\n  left: Pinned(1)\n right: Pinned(2)"},
    {"a unique_ptr against nullptr",
     [] { KESTRO_ASSERT_NE(std::make_unique<int>(1), nullptr); },
     [] { KESTRO_ASSERT_EQ(std::unique_ptr<int>(), std::unique_ptr<int>()); KESTRO_ASSERT_NE(std::unique_ptr<int>(), nullptr); },
     "assertion `left != right` failed\n  left: 0\n right: nullptr"},
    {"arrays",
     [] { const int squares[] = {0, 1, 4}; KESTRO_ASSERT_EQ(squares, std::vector<int>({0, 1, 4})); },
     [] { const int squares[] = {0, 1, 4}; KESTRO_ASSERT_EQ(squares, std::vector<int>({0, 1, 5})); },
     "assertion `left == right` failed\n  left: [0, 1, 4]\n right: [0, 1, 5]\n first difference at index 2: 4 vs 5"},
    {"string literals",
     [] { KESTRO_ASSERT_EQ("abc", owned("abc")); KESTRO_ASSERT_LT("abc", "abd"); },
     [] { KESTRO_ASSERT_EQ("abc", owned("abd")); },
     "assertion `left == right` failed\n  left: \"abc\"\n right: \"abd\""},
    {"volatile values, read once",
     [] { volatile int counter = 3; KESTRO_ASSERT_EQ(counter, 3); },
     [] { volatile int counter = 3; volatile bool on = true; KESTRO_ASSERT_EQ(on, true); KESTRO_ASSERT_EQ(counter, 4); },
     "assertion `left == right` failed\n  left: 3\n right: 4"},
    {"NEAR on an element of a temporary",
     [] { KESTRO_ASSERT_NEAR(readings().back(), 1.0, 0.25); },
     [] { KESTRO_ASSERT_NEAR(readings().back(), 1.0, 0.125); },
     "assertion `|left - right| <= tolerance` failed\n       left: 1.25\n      right: 1\n difference: 0.25\n  tolerance: 0.125"},
    {"NEAR_REL on an element of a temporary",
     [] { KESTRO_ASSERT_NEAR_REL(readings().back(), 1.3, 0.05); },
     [] { KESTRO_ASSERT_NEAR_REL(readings().back(), 1.5, 0.05); },
     "assertion `|left - right| <= tolerance * max(|left|, |right|)` failed\n       left: 1.25\n      right: 1.5\n difference: 0.25\n      ratio: 0.16666666666666666\n  tolerance: 0.05"},
    {"DOUBLE_EQ on an element of a temporary",
     [] { KESTRO_ASSERT_DOUBLE_EQ(readings().front(), 0.5); },
     [] { KESTRO_ASSERT_DOUBLE_EQ(readings().front(), 0.75); },
     "assertion `left == right within 4 ULPs` failed\n     left: 0.5\n    right: 0.75\n distance: 2251799813685248 ULPs"},
    {"STREQ on the text inside a temporary",
     [] { Document doc; KESTRO_ASSERT_STREQ(doc.get("s", "k")->c_str(), std::string(40, 'a')); },
     [] { Document doc; KESTRO_ASSERT_STREQ(doc.get("s", "k")->substr(0, 2), std::string_view(owned("ab"))); },
     "assertion `left == right` failed\n  left: \"aa\"\n right: \"ab\""},
    {"THROWS with a temporary text",
     [] { KESTRO_ASSERT_THROWS(fail_with("disk full"), std::runtime_error, owned("full")); },
     [] { KESTRO_ASSERT_THROWS(fail_with("disk full"), std::runtime_error, owned("empty")); },
     "assertion failed: `fail_with(\"disk full\")` throws `std::runtime_error` with \"empty\" in what()\n what(): \"disk full\""},
    {"a condition on a temporary",
     [] { KESTRO_ASSERT(ring_of(1, 2).to_vector().back() == 2); },
     [] { KESTRO_ASSERT(ring_of(1, 2).to_vector().back() == 3, "ring of {}", ring_of(1, 2).to_vector()); },
     "assertion failed: ring_of(1, 2).to_vector().back() == 3: ring of [1, 2]"},
};
// clang-format on

TEST(CheckOperands, EveryKindHoldsAndFailsWithItsValues) {
    // Uses EXPECT throughout, so one wrong row does not hide the rows after it.
    for (const OperandCase& c : operand_cases) {
        EXPECT_EQ(failure_of(c.holds), std::nullopt) << c.what;
        // The expected text is wrapped in an optional so that a check which wrongly held shows up
        // as a mismatch instead of an empty optional being dereferenced.
        EXPECT_EQ(failure_of(c.fails), std::optional<std::string>(c.message)) << c.what;
    }
}

// The text expected in what() is evaluated once, whatever happens.
TEST(CheckOperands, TheExpectedTextOfThrowsIsEvaluatedOnce) {
    int evaluated = 0;
    // Counts its own calls. It returns "full", which occurs in "disk full" and "full" but not in
    // "empty".
    const auto text = [&] {
        ++evaluated;
        return std::string("full");
    };
    struct Case {
        const char* what;
        std::function<void()> check;
    };
    // One row for each way the check can end: type and text match, the text is missing, another
    // type is thrown, nothing is thrown.
    const std::vector<Case> cases = {
        {"held", [&] { KESTRO_ASSERT_THROWS(fail_with("disk full"), std::runtime_error, text()); }},
        {"text missing",
         [&] { KESTRO_ASSERT_THROWS(fail_with("empty"), std::runtime_error, text()); }},
        {"other type", [&] { KESTRO_ASSERT_THROWS(fail_with("full"), std::logic_error, text()); }},
        {"nothing thrown", [&] { KESTRO_ASSERT_THROWS((void)0, std::runtime_error, text()); }},
    };
    for (const Case& c : cases) {
        // Reset for each row, since all rows share the counter. A result of 0 would mean a path
        // that skips the text, and 2 one that evaluates it again for the report.
        evaluated = 0;
        (void)failure_of(c.check);
        EXPECT_EQ(evaluated, 1) << c.what;
    }
}

}  // namespace
