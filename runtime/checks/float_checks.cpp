// The failure messages of the floating-point checks.
#include <cmath>
#include <cstdint>
#include <string>

#include "kestro/float_operands.hpp"

namespace kestro::runtime::detail {
namespace {

// "assertion `left == right within 4 ULPs` failed" with the two values and their distance.
template <class Float, class Bits>
std::string ulps_message(Float left, Float right) {
    // The labels are padded so that their colons line up, and the text stops after the distance
    // label, so each return below only has to append what stands there.
    std::string text = "assertion `left == right within " + std::to_string(ulps_allowed) +
                       " ULPs` failed\n     left: " + show_value(left) +
                       "\n    right: " + show_value(right) + "\n distance: ";
    // Tested before any distance is taken: a NaN is unequal even to itself, so two NaNs land here
    // as well.
    if (std::isnan(left) || std::isnan(right)) {
        return text + "none: a NaN equals nothing";
    }
    const Bits distance = ulp_distance<Float, Bits>(left, right);
    // Only a distance of exactly 1 takes the singular: "1 ULP", but "5 ULPs".
    return text + std::to_string(distance) + (distance == 1 ? " ULP" : " ULPs");
}

}  // namespace

void ulps_failed(double left, double right, std::source_location location, Message message) {
    check_failed(ulps_message<double, std::uint64_t>(left, right), location, message);
}

// Kept apart from the double overload so that the distance counts steps between floats: 1.0f and
// the next float are 1 step apart, but 536870912 steps once both are widened to double.
void ulps_failed(float left, float right, std::source_location location, Message message) {
    check_failed(ulps_message<float, std::uint32_t>(left, right), location, message);
}

// The text is the one the fatal form builds; only the function it is handed to differs.
void ulps_failed_nonfatal(double left, double right, std::source_location location,
                          Message message) {
    check_failed_nonfatal(ulps_message<double, std::uint64_t>(left, right), location, message);
}

void ulps_failed_nonfatal(float left, float right, std::source_location location, Message message) {
    check_failed_nonfatal(ulps_message<float, std::uint32_t>(left, right), location, message);
}

// Takes operands and results already turned into text, so it does no arithmetic and needs no
// template; the difference and the ratio must be worked out by the caller.
std::string relative_message(std::string_view left, std::string_view right,
                             std::string_view difference, std::string_view ratio,
                             std::string_view tolerance) {
    std::string message =
        "assertion `|left - right| <= tolerance * max(|left|, |right|)` failed\n       left: ";
    message.append(left);
    message.append("\n      right: ");
    message.append(right);
    message.append("\n difference: ");
    message.append(difference);
    message.append("\n      ratio: ");
    message.append(ratio);
    message.append("\n  tolerance: ");
    message.append(tolerance);
    return message;
}

}  // namespace kestro::runtime::detail
