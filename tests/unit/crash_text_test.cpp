// The crash path's writer escapes as the formats' own escaping does, without allocating: the
// formats' functions are the reference, also when the text arrives in pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "runner/formats/crash_text.hpp"
#include "runner/formats/html.hpp"
#include "runner/formats/json.hpp"
#include "runner/formats/xml_text.hpp"
#include "runtime/io/utf8.hpp"

namespace kestro::runner {
namespace {

// What `write` put through a CrashOut into a pipe (the texts here fit its buffer).
template <class Write>
std::string written(Write write) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    {
        CrashOut out(fds[1]);
        write(out);
        out.flush();
        EXPECT_TRUE(out.ok());
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    return text;
}

std::string reference(std::string_view text, CrashEscape escape) {
    switch (escape) {
        case CrashEscape::Json:
            return escape_json_text(runtime::utf8_lossy(text));
        case CrashEscape::ScriptJson: {
            const std::string literal = json_for_script(text);
            return literal.substr(1, literal.size() - 2);
        }
        case CrashEscape::Xml:
            return escape_xml_attribute(text);
        case CrashEscape::Html:
            return escape_html_text(text);
        case CrashEscape::None:
            break;
    }
    return std::string(text);
}

// No terminal escape sequences: the page drops them, the crash path shows U+FFFD for ESC.
constexpr std::string_view inputs[] = {
    "plain",
    "quotes \" ' & < > ]]> </script>",
    "lines\nand\ttabs\r\n",
    "controls \x01\x08\x0c\x1f\x7f",
    "ill-formed \xff \xc3 \xe2\x82 end",
    "surrogate \xed\xa0\x80 overlong \xc0\xaf \xe0\x80\xaf",
    "noncharacters \xef\xbf\xbe \xef\xbf\xbf, beyond \xf4\x90\x80\x80",
    "four bytes \xf0\x9f\x98\x80 and cut at the end \xf0\x9f\x98",
    "",
};

constexpr struct {
    const char* label;
    CrashEscape escape;
} escapes[] = {
    {"json", CrashEscape::Json},
    {"script json", CrashEscape::ScriptJson},
    {"xml", CrashEscape::Xml},
    {"html", CrashEscape::Html},
};

TEST(CrashText, EscapesAsTheFormatsDo) {
    for (const auto& e : escapes) {
        for (const std::string_view input : inputs) {
            SCOPED_TRACE(std::string(e.label) + ": " + std::string(input));
            EXPECT_EQ(written([&](CrashOut& out) { out.add(input, e.escape); }),
                      reference(input, e.escape));
        }
    }
}

// A capture's bytes come in chunks that may split a character anywhere.
TEST(CrashText, CaptureSplitAnywhereEscapesAsAWhole) {
    const std::string_view input = inputs[7];
    for (const auto& e : escapes) {
        for (std::size_t split = 0; split <= input.size(); ++split) {
            SCOPED_TRACE(std::string(e.label) + " split at " + std::to_string(split));
            runtime::CaptureBuffer capture;
            capture.append(input.substr(0, split));
            capture.append(input.substr(split));
            EXPECT_EQ(written([&](CrashOut& out) { out.add(capture, e.escape); }),
                      reference(input, e.escape));
        }
    }
}

TEST(CrashText, SecondsDropTrailingZeros) {
    constexpr struct {
        std::int64_t nanoseconds;
        int decimals;
        const char* text;
    } cases[] = {
        {0, 9, "0"},
        {1'500'000'000, 9, "1.5"},
        {123'000, 9, "0.000123"},
        {2'000'000'000, 9, "2"},
        {1'234'567'890, 3, "1.234"},
        {-5, 9, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(written([&](CrashOut& out) { out.add_seconds(c.nanoseconds, c.decimals); }),
                  c.text);
    }
}

}  // namespace
}  // namespace kestro::runner
