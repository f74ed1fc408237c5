// Values as failure messages show them: a table of values and their exact text.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "kestro/checks.hpp"
#include "kestro/print_value.hpp"

// Declared after the headers, in namespaces of their own: found by argument-dependent lookup.
namespace user {
// Every table row already holds the text that show_value returned, so expect_all only compares
// strings and names the row that differs. The types in `user` take different routes to text: a
// stream operator, a kestro_print function, an enumerator's name, or no printer at all, which ends
// in a size and the raw bytes. The tests move from scalars through enumerations, pointers and
// containers to these user types, and they share no mutable state.
struct Streamed {
    int id;
};
std::ostream& operator<<(std::ostream& out, const Streamed& s) {
    return out << "Streamed#" << s.id;
}

// A printer of the user's own, which also wins over an operator<<.
struct Money {
    long cents;
    std::string currency;
};
// The currency goes back through print_value instead of `<<`, so it is quoted like other text: 250
// and EUR become 250 cents in "EUR".
void kestro_print(std::ostream& out, const Money& m) {
    out << m.cents << " cents in ";
    kestro::print_value(out, m.currency);
}

// Two 32-bit members leave no padding between or after them, so the initialiser fixes all 8 bytes
// of the dump. A padded layout would put unspecified bytes into the expected text.
struct Opaque {
    std::uint32_t a;
    std::uint32_t b;
};
// The gap between 1 and 7 matters: 2 fits the fixed underlying type but has no name, so casting it
// is well defined and must show as a number with a note.
enum class Colour : std::uint8_t { red = 1, green = 7 };
// An unscoped enumeration converts to int by itself, so this type checks that the name is still
// chosen over a plain 1.
enum Plain { plain_zero, plain_one };
// The gap at -1 gives a negative value without a name, and 1000 lies outside the range that is
// scanned for names.
enum class Offset : std::int16_t { back = -2, here = 0, far = 1000 };
enum class Switch : bool { off, on };
enum class Named { shown };
std::ostream& operator<<(std::ostream& out, Named) {
    return out << "its own printer";
}
}  // namespace user

namespace {

using kestro::runtime::detail::show_value;

// `shown` owns its text, while `expected` only views it. The rows must therefore give string
// literals, or other text that outlives the table.
struct Case {
    const char* what;
    std::string shown;
    std::string_view expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports each row that is wrong.
void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(c.shown, c.expected) << c.what;
    }
}

int function_for_pointer() {
    return 0;
}

TEST(PrintValue, ScalarsAndTexts) {
    // The variable gives the null its type: it goes in as a const char*, not as std::nullptr_t,
    // which has a row of its own.
    const char* null_text = nullptr;
    char buffer[] = "buf";
    // The "escapes" row passes a length of 5 because its third byte is NUL, which would end a
    // string built from the pointer alone. In the ill-formed row, \xff can't occur in UTF-8 and
    // \xc3 lacks its second byte, so both are escaped.
    expect_all({
        {"int", show_value(-42), "-42"},
        {"unsigned long long", show_value(18446744073709551615ULL), "18446744073709551615"},
        {"uint8_t is a number", show_value(std::uint8_t{65}), "65"},
        {"signed char is a number", show_value(static_cast<signed char>(-1)), "-1"},
        {"bool", show_value(true), "true"},
        {"char", show_value('a'), "'a'"},
        {"char escape", show_value('\n'), "'\\n'"},
        {"char quote", show_value('\''), "'\\''"},
        {"char control", show_value('\x01'), "'\\x01'"},
        {"char high byte", show_value('\xe9'), "'\\xe9'"},
        {"double shortest", show_value(0.1 + 0.2), "0.30000000000000004"},
        {"double short", show_value(0.3), "0.3"},
        {"double integral", show_value(2.0), "2"},
        {"double large", show_value(1e300), "1e+300"},
        {"float shortest", show_value(0.1F), "0.1"},
        {"negative zero", show_value(-0.0), "-0"},
        {"infinity", show_value(std::numeric_limits<double>::infinity()), "inf"},
        {"nan", show_value(std::nan("")), "nan"},
        {"std::string", show_value(std::string("abc ")), "\"abc \""},
        {"string_view", show_value(std::string_view("a\tb")), "\"a\\tb\""},
        {"const char*", show_value("x\"y\\z"), "\"x\\\"y\\\\z\""},
        {"char array", show_value(buffer), "\"buf\""},
        {"null const char*", show_value(null_text), "nullptr"},
        {"escapes", show_value(std::string("\r\n\0\x7f\x1b", 5)), "\"\\r\\n\\0\\x7f\\x1b\""},
        {"well-formed UTF-8 as it is", show_value(std::string("d\xc3\xa9j\xc3\xa0")),
         "\"d\xc3\xa9j\xc3\xa0\""},
        {"ill-formed UTF-8", show_value(std::string("a\xff\xc3")), "\"a\\xff\\xc3\""},
        {"nullptr", show_value(nullptr), "nullptr"},
        {"null pointer", show_value(static_cast<int*>(nullptr)), "nullptr"},
    });
}

// An enumerator by its name; a value that is none by its number and a note; a value beyond the
// range scanned at compile time by its number alone.
TEST(PrintValue, EnumerationsByName) {
    // An enumeration local to a function checks that the enclosing function's name stays out of
    // the shown text.
    enum class Local { inside };
    expect_all({
        {"scoped", show_value(user::Colour::green), "Colour::green"},
        {"unscoped", show_value(user::plain_one), "Plain::plain_one"},
        {"negative", show_value(user::Offset::back), "Offset::back"},
        {"no enumerator", show_value(static_cast<user::Colour>(2)),
         "2 (not an enumerator of Colour)"},
        {"no enumerator, negative", show_value(static_cast<user::Offset>(-1)),
         "-1 (not an enumerator of Offset)"},
        {"last value scanned", show_value(static_cast<user::Colour>(255)),
         "255 (not an enumerator of Colour)"},
        {"beyond the scan", show_value(user::Offset::far), "1000"},
        {"bool underlying", show_value(user::Switch::on), "Switch::on"},
        {"local", show_value(Local::inside), "Local::inside"},
        {"an operator<< of its own wins", show_value(user::Named::shown), "its own printer"},
        {"inside a container", show_value(std::vector<user::Colour>{user::Colour::red}),
         "[Colour::red]"},
    });
}

TEST(PrintValue, PointersShowTheirAddress) {
    int x = 0;
    const std::string shown = show_value(&x);
    // 32 characters hold "0x", 16 hexadecimal digits and the terminator with room to spare.
    char expected[32];
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&x));
    EXPECT_EQ(shown, expected);
    // Only the prefix is compared, since %p takes a void* and a function pointer does not convert
    // to one implicitly.
    EXPECT_EQ(show_value(&function_for_pointer).substr(0, 2), "0x");
}

TEST(PrintValue, CompositesElementByElement) {
    // A long vector shows the cap: the elements 0 to 31 are written, and the remaining 1000 - 32 =
    // 968 are only counted.
    std::vector<int> thousand(1000);
    for (int i = 0; i < 1000; ++i) {
        thousand[static_cast<std::size_t>(i)] = i;
    }
    const int c_array[] = {3, 4};
    expect_all({
        {"vector", show_value(std::vector<int>{1, 2, 3}), "[1, 2, 3]"},
        {"empty", show_value(std::vector<int>{}), "[]"},
        {"nested", show_value(std::vector<std::vector<int>>{{1}, {}, {2, 3}}), "[[1], [], [2, 3]]"},
        {"texts inside are quoted", show_value(std::set<std::string>{"b", "a"}), "[\"a\", \"b\"]"},
        {"map", show_value(std::map<int, std::string>{{1, "one"}, {2, "two"}}),
         "[(1, \"one\"), (2, \"two\")]"},
        {"array", show_value(std::array<double, 2>{0.5, 1}), "[0.5, 1]"},
        {"C array", show_value(c_array), "[3, 4]"},
        {"capped", show_value(thousand),
         "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, "
         "24, 25, 26, 27, 28, 29, 30, 31, ... 968 more]"},
        {"pair", show_value(std::pair<int, std::string>{1, "a"}), "(1, \"a\")"},
        {"tuple", show_value(std::tuple<char, bool, double>{'x', false, 1.5}), "('x', false, 1.5)"},
        {"empty tuple", show_value(std::tuple<>{}), "()"},
        {"optional", show_value(std::optional<int>{3}), "optional(3)"},
        {"nullopt", show_value(std::optional<int>{}), "nullopt"},
        {"variant", show_value(std::variant<int, std::string>{"s"}), "variant(index 1: \"s\")"},
        {"vector<bool>", show_value(std::vector<bool>{true, false}), "[true, false]"},
    });
}

TEST(PrintValue, UserTypes) {
    // The byte dump follows memory order, so 0x04030201 reads 01 02 03 04 and 0xff reads ff 00 00
    // 00. That expectation holds on little-endian machines.
    expect_all({
        {"operator<< declared after the header", show_value(user::Streamed{4}), "Streamed#4"},
        {"inside a container", show_value(std::vector<user::Streamed>{{1}, {2}}),
         "[Streamed#1, Streamed#2]"},
        {"kestro_print", show_value(user::Money{250, "EUR"}), "250 cents in \"EUR\""},
        {"no way to print: size and bytes", show_value(user::Opaque{0x04030201, 0xff}),
         "(8 bytes: 01 02 03 04 ff 00 00 00)"},
    });
}

}  // namespace
