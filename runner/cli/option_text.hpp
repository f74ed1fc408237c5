// Filling the "{}" placeholders of a message, left to right, with texts.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kestro::runner {

// A pattern with more "{}" than texts keeps the surplus ones as they stand, and surplus texts are
// dropped.
template <class... Texts>
std::string fill(std::string_view pattern, const Texts&... texts) {
    const std::array<std::string_view, sizeof...(Texts)> values{std::string_view(texts)...};
    std::string out;
    std::size_t next = 0;
    while (true) {
        const auto at = pattern.find("{}");
        if (at == std::string_view::npos || next == values.size()) {
            out.append(pattern);
            return out;
        }
        out.append(pattern.substr(0, at)).append(values[next++]);
        // Only the rest of the pattern is searched again, so a "{}" inside an inserted text is
        // left alone.
        pattern.remove_prefix(at + 2);
    }
}

}  // namespace kestro::runner
