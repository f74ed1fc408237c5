// The machinery of the floating-point checks of checks.hpp: equality within 4 units in the last
// place (KESTRO_ASSERT_DOUBLE_EQ, KESTRO_ASSERT_FLOAT_EQ) and a relative tolerance
// (KESTRO_ASSERT_NEAR_REL). The ULP checks take their operands as double or float, converted
// where the check is written, and are no templates.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestro/check_context.hpp"
#include "kestro/check_operands.hpp"

namespace kestro::runtime::detail {

inline constexpr std::uint64_t ulps_allowed = 4;

// The number of representable values from one to the other: the bits read as sign and
// magnitude, mapped onto one unsigned order in which +0 and -0 meet.
template <class Float, class Bits>
constexpr Bits ulp_distance(Float a, Float b) {
    constexpr Bits sign = Bits{1} << (sizeof(Bits) * 8 - 1);
    const auto ordered = [](Float value) {
        const Bits bits = std::bit_cast<Bits>(value);
        return (bits & sign) != 0 ? static_cast<Bits>(sign - (bits & ~sign))
                                  : static_cast<Bits>(sign + bits);
    };
    const Bits x = ordered(a);
    const Bits y = ordered(b);
    return x > y ? static_cast<Bits>(x - y) : static_cast<Bits>(y - x);
}

inline bool within_ulps(double a, double b) {
    return !std::isnan(a) && !std::isnan(b) &&
           ulp_distance<double, std::uint64_t>(a, b) <= ulps_allowed;
}
inline bool within_ulps(float a, float b) {
    return !std::isnan(a) && !std::isnan(b) &&
           ulp_distance<float, std::uint32_t>(a, b) <= ulps_allowed;
}

[[noreturn, gnu::cold]] void ulps_failed(double left, double right, std::source_location location,
                                         Message message);
[[noreturn, gnu::cold]] void ulps_failed(float left, float right, std::source_location location,
                                         Message message);
[[gnu::cold]] void ulps_failed_nonfatal(double left, double right, std::source_location location,
                                        Message message);
[[gnu::cold]] void ulps_failed_nonfatal(float left, float right, std::source_location location,
                                        Message message);

inline void double_eq_fatal(double left, double right, std::source_location location,
                            Message message = {}) {
    if (!within_ulps(left, right)) [[unlikely]] {
        ulps_failed(left, right, location, message);
    }
}
inline void double_eq_nonfatal(double left, double right, std::source_location location,
                               Message message = {}) {
    if (!within_ulps(left, right)) [[unlikely]] {
        ulps_failed_nonfatal(left, right, location, message);
    }
}
inline void float_eq_fatal(float left, float right, std::source_location location,
                           Message message = {}) {
    if (!within_ulps(left, right)) [[unlikely]] {
        ulps_failed(left, right, location, message);
    }
}
inline void float_eq_nonfatal(float left, float right, std::source_location location,
                              Message message = {}) {
    if (!within_ulps(left, right)) [[unlikely]] {
        ulps_failed_nonfatal(left, right, location, message);
    }
}

// "assertion `|left - right| <= tolerance * max(|left|, |right|)` failed" with the two values,
// their difference, its ratio to the larger magnitude and the tolerance, aligned on their colons.
std::string relative_message(std::string_view left, std::string_view right,
                             std::string_view difference, std::string_view ratio,
                             std::string_view tolerance);

// Two numbers within a tolerance relative to the larger of their magnitudes, computed in their
// common floating-point type. Equal values always are (two zeros, two equal infinities); a NaN,
// and an infinity against any other value, never.
template <class L, class R>
struct RelativeOperands {
    using T = std::common_type_t<std::remove_cvref_t<L>, std::remove_cvref_t<R>>;
    static_assert(std::is_floating_point_v<T>, "KESTRO_ASSERT_NEAR_REL compares floating point");

    static T difference(T a, T b) { return a > b ? a - b : b - a; }
    static T larger_magnitude(T a, T b) {
        return std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
    }
    static bool holds(L l, R r, T tolerance) {
        const T a = l;
        const T b = r;
        if (a == b) {
            return true;
        }
        return std::isfinite(a) && std::isfinite(b) &&
               difference(a, b) <= tolerance * larger_magnitude(a, b);
    }
    [[gnu::cold, gnu::noinline]] static std::string message(L l, R r, T tolerance) {
        const T a = l;
        const T b = r;
        return relative_message(show_value(l), show_value(r), show_value(difference(a, b)),
                                show_value(difference(a, b) / larger_magnitude(a, b)),
                                show_value(tolerance));
    }
    static void check_fatal(L l, R r, T tolerance, std::source_location location,
                            Message context = {}) {
        if (!holds(l, r, tolerance)) [[unlikely]] {
            check_failed(message(l, r, tolerance), location, context);
        }
    }
    static void check_nonfatal(L l, R r, T tolerance, std::source_location location,
                               Message context = {}) {
        if (!holds(l, r, tolerance)) [[unlikely]] {
            check_failed_nonfatal(message(l, r, tolerance), location, context);
        }
    }
};

}  // namespace kestro::runtime::detail
