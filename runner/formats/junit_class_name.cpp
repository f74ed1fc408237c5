// The class name and test name of a JUnit testcase element.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/formats/junit.hpp"

namespace kestro::runner {

namespace {

// Gives one part more than there are separators, so the result is never empty: text without the
// separator comes back as a single part, and callers may use the first and last part unchecked.
// The parts are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        // The search resumes after the whole separator, so matches do not overlap: "a:::b" splits
        // at the first two colons and leaves ":b".
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The code points with the Unicode White_Space property, as UTF-8.
constexpr std::string_view white_space[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Repeats until a pass removes nothing, because one pass tries each entry once in table order.
// With a no-break space before a plain space, the first pass finds the plain space not yet in
// front and removes only the no-break space; the second pass removes the other. Text made up of
// white space alone gives an empty string.
std::string trim_white_space(std::string_view text) {
    bool trimmed = true;
    while (trimmed && !text.empty()) {
        trimmed = false;
        for (const std::string_view space : white_space) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return std::string(text);
}

}  // namespace

// The kind alone decides how the name is cut. Both halves are returned as strings of their own, so
// the views from split can go when the function returns.
std::pair<std::string, std::string> split_class_name(const TestCase& test_case) {
    const std::string& name = test_case.name.text;
    switch (test_case.kind) {
        case TestKind::Unit: {
            const std::vector<std::string_view> parts = split(name, "::");
            if (parts.size() == 1) {
                return {std::string(unit_root_class_name), name};
            }
            // Joining the parts again differs from cutting at the last "::" for names such as
            // "a:::b", whose parts are "a" and ":b".
            std::string class_name(parts[0]);
            // Stops before the last part, which is the test name: "a::b::c" gives "a::b" and "c".
            // With two parts the loop does not run.
            for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
                class_name += "::";
                class_name += parts[i];
            }
            return {std::move(class_name), std::string(parts.back())};
        }
        case TestKind::Integration:
            return {"integration", name};
        case TestKind::Doc: {
            const std::vector<std::string_view> parts = split(name, " - ");
            // A second " - " makes three parts, and the name is then kept whole, since it is
            // unclear which separator ends the first half.
            if (parts.size() == 2) {
                return {trim_white_space(parts[0]), trim_white_space(parts[1])};
            }
            return {std::string(doc_fallback_class_name), name};
        }
        case TestKind::Unknown:
            break;
    }
    // Also reached by a kind value outside the listed enumerators, so every path returns a pair.
    return {"unknown", name};
}

}  // namespace kestro::runner
