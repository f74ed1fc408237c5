// Text written from a signal handler: async-signal-safe calls only (write(2), poll(2)), no
// allocation, pieces gathered in a fixed buffer so that a usual report reaches the descriptor in
// one write.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "runtime/io/io.hpp"

namespace kestro::runtime::detail {

inline void write_raw(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0) {
            // A non-blocking descriptor that is full is waited for (poll is safe here too).
            if (written < 0 && (errno == EINTR || (errno == EAGAIN && wait_until_writable(fd)))) {
                continue;
            }
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

constexpr std::size_t max_decimal_digits = 20;

// The decimal digits of `value`, most significant first; returns how many. No allocation, so a
// signal handler may use it.
inline std::size_t decimal_digits(std::uint64_t value, char (&digits)[max_decimal_digits]) {
    char reversed[max_decimal_digits];
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) {
        digits[i] = reversed[count - 1 - i];
    }
    return count;
}

class SignalText {
  public:
    explicit SignalText(int fd) : fd_(fd) {}
    SignalText(const SignalText&) = delete;
    SignalText& operator=(const SignalText&) = delete;
    ~SignalText() { flush(); }

    void add(const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            if (used_ == sizeof buffer_) {
                flush();
            }
            buffer_[used_++] = text[i];
        }
    }
    void add(const char* text) {
        std::size_t length = 0;
        while (text[length] != '\0') {
            ++length;
        }
        add(text, length);
    }
    void add_number(std::uint64_t value) {
        char digits[max_decimal_digits];
        add(digits, decimal_digits(value, digits));
    }
    // "0x" and lower-case hexadecimal digits, "0x0" for zero.
    void add_hex(std::uint64_t value) {
        char digits[16];
        std::size_t count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % 16];
            value /= 16;
        } while (value != 0);
        add("0x", 2);
        while (count > 0) {
            add(&digits[--count], 1);
        }
    }
    // Right-aligned in `width` columns, as "%4zu" would.
    void add_padded_number(std::uint64_t value, std::size_t width) {
        std::size_t digits = 1;
        for (std::uint64_t rest = value / 10; rest != 0; rest /= 10) {
            ++digits;
        }
        for (; digits < width; ++digits) {
            add(" ", 1);
        }
        add_number(value);
    }
    void flush() {
        write_raw(fd_, buffer_, used_);
        used_ = 0;
    }

  private:
    int fd_;
    char buffer_[512];
    std::size_t used_ = 0;
};

}  // namespace kestro::runtime::detail
