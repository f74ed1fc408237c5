/*
 * Checks how ill-formed UTF-8 is detected, replaced by U+FFFD or written out as hex escapes, while
 * well-formed text passes through unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/io/utf8.hpp"

namespace {

using kestro::runtime::is_valid_utf8;
using kestro::runtime::utf8_escaped;
using kestro::runtime::utf8_lossy;

const std::string fffd = "\xEF\xBF\xBD";

std::string times(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

struct LossyCase {
    const char* label;
    std::string input;
    std::string expected;
};

// The first five rows are the standard's worked examples of replacement per maximal subpart.
TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
    // In the first row F1 80 80, E1 80 and C2 are three cut-off sequences, giving one replacement
    // each before "b". The NUL row passes its length of 3, since a string built from the bare
    // literal would stop at the NUL.
    const LossyCase cases[] = {
        LossyCase{"worked_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                  "a" + times(fffd, 3) + "b" + fffd + "c" + times(fffd, 2) + "d"},
        LossyCase{"non_shortest_forms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41",
                  times(fffd, 8) + "A"},
        LossyCase{"surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", times(fffd, 8) + "A"},
        LossyCase{"other_ill_formed", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42",
                  times(fffd, 5) + "A" + times(fffd, 2) + "B"},
        LossyCase{"truncated_sequences", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41",
                  times(fffd, 4) + "A"},
        LossyCase{"well_formed_unchanged", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
                  "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        LossyCase{"empty", "", ""},
        LossyCase{"truncated_at_end", "ok\xF0\x9F\x98", "ok" + fffd},
        LossyCase{"above_max_code_point", "\xF4\x90\x80\x80", times(fffd, 4)},
        LossyCase{"nul_is_well_formed", std::string("a\0b", 3), std::string("a\0b", 3)}};
    for (const LossyCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(utf8_lossy(c.input), c.expected);
        // Replacement changes a text exactly when something in it is ill-formed, so an unchanged
        // expectation also means valid input.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    }
}

TEST(Utf8Escaped, EscapesOnlyTheIllFormedBytes) {
    EXPECT_EQ(utf8_escaped("caf\xC3\xA9"), "caf\xC3\xA9");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(utf8_escaped("a\xFF"
                           "b"),
              "a\\xffb");
    // Works byte by byte: the cut-off E1 80 gives two escapes, where the lossy form has one
    // replacement.
    EXPECT_EQ(utf8_escaped("\xE1\x80z\xC0\xAF"), "\\xe1\\x80z\\xc0\\xaf");
}

}  // namespace
