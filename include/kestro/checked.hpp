// Checked unsigned arithmetic. Division by zero panics with "attempt to divide by zero" at the
// caller's expression; a multiplication that overflows panics with "attempt to multiply with
// overflow" at the multiplication, which for pow() is a line of the power routine below.
//
// div() returns a Checked value, so the result can be raised to a power and compared; a
// comparison of a Checked value records both sides for REQUIRE (checks.hpp; the failure report is
// runtime/checks/assert.cpp).
#pragma once

#include <concepts>
#include <cstdint>
#include <source_location>

#include "kestro/panic.hpp"

namespace kestro::runtime {

template <std::unsigned_integral T>
struct Comparison;

template <std::unsigned_integral T>
T checked_mul(T a, T b, std::source_location location = std::source_location::current()) {
    T product;
    if (__builtin_mul_overflow(a, b, &product)) {
        panic_static("attempt to multiply with overflow", location);
    }
    return product;
}

template <std::unsigned_integral T>
T checked_div(T a, T b, std::source_location location = std::source_location::current()) {
    if (b == 0) {
        panic_static("attempt to divide by zero", location);
    }
    return a / b;
}

// Exponentiation by squaring with every multiplication checked. For exponent 2 the square of the
// base is the only multiplication that can overflow.
template <std::unsigned_integral T>
T checked_pow(T base, std::uint32_t exp) {
    if (exp == 0) {
        return 1;
    }
    T acc = 1;
    while (true) {
        if ((exp & 1) == 1) {
            acc = checked_mul(acc, base, std::source_location::current());
            if (exp == 1) {
                return acc;
            }
        }
        exp /= 2;
        base = checked_mul(base, base, std::source_location::current());
    }
}

template <std::unsigned_integral T>
struct Checked {
    T value;

    Checked pow(std::uint32_t exp) const { return Checked{checked_pow(value, exp)}; }
    friend Comparison<T> operator==(Checked left, T right) { return {left.value, right, "=="}; }
    friend Comparison<T> operator!=(Checked left, T right) { return {left.value, right, "!="}; }
};

template <std::unsigned_integral T>
struct Comparison {
    T left;
    T right;
    const char* op;  // "==" or "!="
    bool holds() const { return op[0] == '=' ? left == right : left != right; }
};

// Integer division, checked for a zero divisor, located at the call.
template <std::unsigned_integral T, std::convertible_to<T> U>
Checked<T> div(T dividend, U divisor,
               std::source_location location = std::source_location::current()) {
    return Checked<T>{checked_div<T>(dividend, static_cast<T>(divisor), location)};
}

}  // namespace kestro::runtime
