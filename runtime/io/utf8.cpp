#include "runtime/io/utf8.hpp"

#include <cstddef>

namespace kestro::runtime {

namespace {

// The length of the well-formed sequence at `at`, or, when it is ill-formed, the negated length
// of its maximal ill-formed subpart: the longest prefix that could still begin a well-formed
// sequence (at least one byte). The ranges are those of the standard's table of well-formed
// byte sequences: the second byte's range depends on the lead byte, later bytes are 80..BF.
std::ptrdiff_t sequence_at(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            second_low = 0xA0;
        } else if (lead == 0xED) {
            second_high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            second_low = 0x90;
        } else if (lead == 0xF4) {
            second_high = 0x8F;
        }
    } else {
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) {
            return -static_cast<std::ptrdiff_t>(i);
        }
        const auto byte = static_cast<unsigned char>(bytes[at + i]);
        const unsigned char low = i == 1 ? second_low : 0x80;
        const unsigned char high = i == 1 ? second_high : 0xBF;
        if (byte < low || byte > high) {
            return -static_cast<std::ptrdiff_t>(i);
        }
    }
    return static_cast<std::ptrdiff_t>(length);
}

// Copies well-formed sequences and hands each maximal ill-formed subpart to `replace`.
template <class Replace>
std::string convert(std::string_view bytes, Replace replace) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::ptrdiff_t length = sequence_at(bytes, at);
        if (length > 0) {
            out.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            const auto bad = static_cast<std::size_t>(-length);
            replace(out, bytes.substr(at, bad));
            at += bad;
        }
    }
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::ptrdiff_t length = sequence_at(bytes, at);
        if (length < 0) {
            return false;
        }
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    return convert(bytes, [](std::string& out, std::string_view) { out.append("\xEF\xBF\xBD"); });
}

std::string utf8_escaped(std::string_view bytes) {
    return convert(bytes, [](std::string& out, std::string_view bad) {
        static constexpr char digits[] = "0123456789abcdef";
        for (const char c : bad) {
            const auto byte = static_cast<unsigned char>(c);
            out.append("\\x");
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xF]);
        }
    });
}

}  // namespace kestro::runtime
