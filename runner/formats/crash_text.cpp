// The crash path's writer: write(2) only, and the escapes byte by byte.
#include "runner/formats/crash_text.hpp"

#include <unistd.h>

#include <cerrno>

#include "runtime/panic/signal_text.hpp"

namespace kestro::runner {

namespace {

constexpr std::uint32_t replacement = 0xFFFD;

// The decoder's byte ranges already keep out surrogates and values above 0x10FFFF, so the controls
// and these two noncharacters are what is left to test.
bool xml_forbidden(std::uint32_t c) {
    return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
}

}  // namespace

void CrashOut::flush() {
    const char* text = buffer_;
    std::size_t length = used_;
    // The buffer counts as empty before the first write, so `put` has room afterwards even when
    // writing fails. Once `ok_` is false, later flushes drop their bytes without a system call.
    used_ = 0;
    while (length > 0 && ok_) {
        const ssize_t written = ::write(fd_, text, length);
        // Interrupted before any byte went out: the same range is tried again, and `ok_` stays
        // true.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as failure too, since `length` would not shrink and the loop could
        // spin forever.
        if (written <= 0) {
            ok_ = false;
            return;
        }
        // A write may take less than it was offered: if 1000 of 4096 bytes went out, the next
        // round offers the other 3096.
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void CrashOut::add_number(std::uint64_t value) {
    // The digits are formed on the stack, because a std::string could allocate, which the crash
    // path must not do.
    char digits[runtime::detail::max_decimal_digits];
    const std::size_t count = runtime::detail::decimal_digits(value, digits);
    for (std::size_t i = 0; i < count; ++i) {
        put(digits[i]);
    }
}

void CrashOut::add_seconds(std::int64_t nanoseconds, int decimals) {
    // A negative time is written as 0; cast straight to unsigned it would become an enormous
    // number of seconds.
    const std::uint64_t ns = nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
    add_number(ns / 1'000'000'000);
    char fraction[9];
    std::uint64_t rest = ns % 1'000'000'000;
    // Filling all nine places from the right keeps the leading zeros: a rest of 123000 becomes
    // 000123000, shown as .000123 with six decimals.
    for (int i = 8; i >= 0; --i) {
        fraction[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    // The cap of 9 keeps the index inside `fraction`. Further digits are cut, not rounded:
    // 1'999'999'999 with two decimals gives 1.99.
    int shown = decimals < 9 ? decimals : 9;
    while (shown > 0 && fraction[shown - 1] == '0') {
        --shown;
    }
    if (shown > 0) {
        put('.');
        for (int i = 0; i < shown; ++i) {
            put(fraction[i]);
        }
    }
}

namespace {

// The references XML and HTML text share; nullptr for any other character.
const char* markup_reference(std::uint32_t c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        default:
            return nullptr;
    }
}

}  // namespace

void CrashOut::put_code_point(std::uint32_t c, CrashEscape escape) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto reference = [&](std::string_view text) {
        for (const char r : text) {
            put(r);
        }
    };
    switch (escape) {
        case CrashEscape::Json:
        case CrashEscape::ScriptJson:
            switch (c) {
                case '"':
                    return reference("\\\"");
                case '\\':
                    return reference("\\\\");
                case '\b':
                    return reference("\\b");
                case '\t':
                    return reference("\\t");
                case '\n':
                    return reference("\\n");
                case '\f':
                    return reference("\\f");
                case '\r':
                    return reference("\\r");
                default:
                    break;
            }
            if (c < 0x20 || c == 0x7F || (c == '<' && escape == CrashEscape::ScriptJson)) {
                reference("\\u00");
                put(hex[c >> 4]);
                put(hex[c & 0x0F]);
                return;
            }
            break;
        case CrashEscape::Xml:
            if (const char* shared = markup_reference(c)) {
                return reference(shared);
            }
            switch (c) {
                case '\n':
                    return reference("&#10;");
                case '\r':
                    return reference("&#13;");
                case '\t':
                    return reference("&#9;");
                default:
                    break;
            }
            // No return here: the replacement has to go through the UTF-8 encoding below, which
            // writes it as EF BF BD.
            if (xml_forbidden(c)) {
                c = replacement;
            }
            break;
        case CrashEscape::Html:
            if (const char* shared = markup_reference(c)) {
                return reference(shared);
            }
            switch (c) {
                case '\'':
                    return reference("&#39;");
                default:
                    break;
            }
            if (xml_forbidden(c)) {
                c = replacement;
            }
            break;
        case CrashEscape::None:
            break;
    }
    // Encodes by size, six bits to each continuation byte: U+20AC takes the three-byte branch and
    // becomes E2 82 AC.
    if (c < 0x80) {
        put(static_cast<char>(c));
    } else if (c < 0x800) {
        put(static_cast<char>(0xC0 | (c >> 6)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        put(static_cast<char>(0xE0 | (c >> 12)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        put(static_cast<char>(0xF0 | (c >> 18)));
        put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The decoder of the Encoding Standard: a byte that cannot continue the sequence ends it with
// one U+FFFD and is read again as a start, which gives one U+FFFD per maximal ill-formed subpart.
void CrashOut::decode(unsigned char byte, CrashEscape escape) {
    // `needed_` is the number of continuation bytes the current sequence takes, and 0 between
    // characters. Whenever it is 0, `seen_` is 0 and the bounds are 0x80 to 0xBF, which is why the
    // two-byte branch need not set them.
    if (needed_ == 0) {
        if (byte < 0x80) {
            put_code_point(byte, escape);
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            needed_ = 1;
            code_point_ = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            // Narrower bounds for the second byte: after 0xE0 anything below 0xA0 would be an
            // overlong form, and after 0xED anything above 0x9F a surrogate.
            lower_ = byte == 0xE0 ? 0xA0 : 0x80;
            upper_ = byte == 0xED ? 0x9F : 0xBF;
            needed_ = 2;
            code_point_ = byte & 0x0F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            // Likewise, 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4 at most 0x8F
            // to stay within 0x10FFFF.
            lower_ = byte == 0xF0 ? 0x90 : 0x80;
            upper_ = byte == 0xF4 ? 0x8F : 0xBF;
            needed_ = 3;
            code_point_ = byte & 0x07;
        } else {
            put_code_point(replacement, escape);
        }
        return;
    }
    if (byte < lower_ || byte > upper_) {
        // The state must be reset before the nested call, which then takes the start branch and
        // goes no deeper. E2 82 41 thus gives one U+FFFD and then 'A'.
        needed_ = 0;
        seen_ = 0;
        lower_ = 0x80;
        upper_ = 0xBF;
        put_code_point(replacement, escape);
        decode(byte, escape);
        return;
    }
    // The narrowed bounds hold for the second byte alone; later ones may use the full range.
    lower_ = 0x80;
    upper_ = 0xBF;
    code_point_ = (code_point_ << 6) | (byte & 0x3F);
    if (++seen_ == needed_) {
        const std::uint32_t done = code_point_;
        needed_ = 0;
        seen_ = 0;
        put_code_point(done, escape);
    }
}

void CrashOut::end_decoding(CrashEscape escape) {
    // Input that stops inside a sequence, such as E2 82, ends with one U+FFFD, and the next `add`
    // starts from a clean state.
    if (needed_ != 0) {
        needed_ = 0;
        seen_ = 0;
        lower_ = 0x80;
        upper_ = 0xBF;
        put_code_point(replacement, escape);
    }
}

void CrashOut::add(std::string_view text, CrashEscape escape) {
    // Without an escape the bytes bypass the decoder, so ill-formed UTF-8 goes out unchanged.
    if (escape == CrashEscape::None) {
        for (const char c : text) {
            put(c);
        }
        return;
    }
    for (const char c : text) {
        decode(static_cast<unsigned char>(c), escape);
    }
    end_decoding(escape);
}

void CrashOut::add(const runtime::CaptureBuffer& capture, CrashEscape escape) {
    // The decoder's state lives in members, so a character split between two chunks comes out
    // whole; `end_decoding` must therefore wait until after the last chunk. Unlike the overload
    // above, this one decodes for CrashEscape::None too.
    capture.for_each_published_chunk([&](const char* data, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            decode(static_cast<unsigned char>(data[i]), escape);
        }
    });
    end_decoding(escape);
}

}  // namespace kestro::runner
