/*
 * Computes Adler-32 and a byte-wise XOR, each in one pass; empty input gives 1 and 0.
 */
#include "checksum.hpp"

namespace example {

std::uint32_t adler32(std::string_view bytes) {
    constexpr std::uint32_t modulus = 65521;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char c : bytes) {
        // Without the cast, bytes above 127 could be added as negative numbers.
        a = (a + static_cast<unsigned char>(c)) % modulus;
        b = (b + a) % modulus;
    }
    // Both sums are below 65521, so each fits its 16 bits.
    return (b << 16) | a;
}

std::uint8_t xor8(std::string_view bytes) {
    std::uint8_t sum = 0;
    for (const char c : bytes) {
        sum ^= static_cast<std::uint8_t>(c);
    }
    return sum;
}

}  // namespace example
