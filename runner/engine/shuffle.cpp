/*
 * Turns a seed and the test names into a permutation of indices. The names are hashed once; each
 * step of the exchange loop then hashes the running state with that digest, so both steer the
 * swaps. Changing the byte layout or the rounds changes the order a seed gives.
 */
#include "runner/engine/shuffle.hpp"

#include <bit>
#include <numeric>
#include <utility>

namespace kestro::runner {
namespace {

// Shifting gives the same bytes on hosts of either byte order: 258 becomes 2, 1 and six zeros.
void append_integer(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

struct SipState {
    // The key is zero, so the initial state is the bare constants.
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Takes at most 8 bytes, since a ninth would shift by 64, which is undefined; an empty span gives
// 0.
std::uint64_t load_le(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return value;
}

}  // namespace

std::uint64_t siphash_1_3(std::span<const std::uint8_t> bytes) {
    SipState s;
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        s.compress(load_le(bytes.subspan(i, 8)));
    }
    // The 0 to 7 leftover bytes leave the top byte free for the length modulo 256. An input of 11
    // bytes leaves 3; one of 16 leaves none but still gets this block.
    const std::uint64_t last =
        load_le(bytes.subspan(whole)) | (std::uint64_t{bytes.size() & 0xFF} << 56);
    s.compress(last);
    s.v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) {
        s.round();
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t name_digest(std::span<const std::string> names) {
    std::vector<std::uint8_t> bytes;
    append_integer(bytes, names.size());
    for (const std::string& name : names) {
        append_integer(bytes, 2);
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(0xFF);
        append_integer(bytes, 0);
    }
    return siphash_1_3(bytes);
}

std::vector<std::size_t> shuffled_order(std::span<const std::string> names, std::uint64_t seed) {
    const std::uint64_t digest = name_digest(names);
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::uint64_t state = seed;
    const std::size_t n = order.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::uint8_t> pair;
        append_integer(pair, state);
        append_integer(pair, digest);
        state = siphash_1_3(pair);
        // Lies between i and n - 1, so settled positions stay put: with n = 5, i = 2 and remainder
        // 1, j is 3.
        const std::size_t j = i + static_cast<std::size_t>(state % (n - i));
        std::swap(order[i], order[j]);
    }
    return order;
}

}  // namespace kestro::runner
