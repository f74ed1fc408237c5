// The HTML report's text: what test names, messages and output become in the page.
#include <gtest/gtest.h>

#include <string>

#include "runner/formats/html.hpp"

namespace kestro::runner {
namespace {

TEST(HtmlText, PageTextIsEscapedWellFormedAndFreeOfTerminalEscapes) {
    // A complete colour sequence vanishes, but an ESC that starts none becomes U+FFFD (EF BF BD),
    // as do \x01, NUL and each invalid byte. DEL passes. The literals are split because the b
    // after \x1b would otherwise be read as another hex digit.
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"markup", "</script><b a=\"1\" b='2'>&amp;",
         "&lt;/script&gt;&lt;b a=&quot;1&quot; b=&#39;2&#39;&gt;&amp;amp;"},
        {"line breaks and tabs stay", "a\tb\nc\r\n", "a\tb\nc\r\n"},
        {"colours dropped", "\x1b[1;31mred\x1b[0m plain", "red plain"},
        {"other controls",
         std::string("a\x1b"
                     "b\x01"
                     "c\x7f",
                     6) +
             std::string(1, '\0'),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\x7f\xEF\xBF\xBD"},
        {"unfinished escape", "\x1b[31", "\xEF\xBF\xBD[31"},
        {"invalid UTF-8", "bad \xff\xfe \xc3", "bad \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD"},
        {"UTF-8 kept", "ünïcödé ✓", "ünïcödé ✓"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_html_text(c.bytes), c.text) << c.label;
    }
}

TEST(HtmlText, ScriptDataCannotEndItsScriptElement) {
    const struct {
        const char* label;
        std::string bytes;
        std::string literal;
    } cases[] = {
        {"closing tag", "</script><script>x()", R"j("\u003c/script>\u003cscript>x()")j"},
        {"comment opener", "<!-- a", R"j("\u003c!-- a")j"},
        {"quotes and controls", "\"q\"\\\n\x1b", R"j("\"q\"\\\n\u001b")j"},
        {"invalid UTF-8", "a\xff", "\"a\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_for_script(c.bytes), c.literal) << c.label;
    }
}

}  // namespace
}  // namespace kestro::runner
