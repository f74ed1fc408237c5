/*
 * Pins the hash, the digest of a name list and the shuffled order to fixed values, so that a
 * change in any of them shows as a failure. The order is a list of indexes that depends on both
 * the seed and the names; the last tests cover that dependence and lists too short to shuffle.
 */
#include "runner/engine/shuffle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestro::runner {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Gives the bytes 0, 1, 2 and so on up to n - 1; the cast would start again at 0 after 255.
std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < n; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i));
    }
    return bytes;
}

// Reference values from an independent implementation of SipHash-c-d, itself checked against the
// published SipHash-2-4 vectors, run with c = 1, d = 3 and the zero key. The lengths cover an
// empty tail, a partial last word and whole words.
TEST(SipHash13, MatchesReferenceVectors) {
    struct Case {
        std::vector<std::uint8_t> input;
        std::uint64_t hash;
    };
    // SipHash reads words of eight bytes: 7 bytes leave a tail of seven, 8 and 16 leave none, and
    // the 30 bytes of the last text leave six.
    const Case cases[] = {
        {{}, 0xd1fba762150c532cULL},
        {bytes_of("a"), 0x407448d2b89b1813ULL},
        {bytes_of("abcdefg"), 0x6db12aae9070f506ULL},
        {bytes_of("abcdefgh"), 0x3f7b849c0b8e35eaULL},
        {counting(15), 0xf30eb725bb91c9eaULL},
        {counting(16), 0x8972188433a5c5b7ULL},
        {bytes_of("hello, world: seventeen+ bytes"), 0xc01ae9d252f189faULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(siphash_1_3(c.input), c.hash) << "length " << c.input.size();
    }
}

const std::vector<std::string> greek = {"alpha",   "beta", "gamma", "delta",
                                        "epsilon", "zeta", "eta"};

TEST(Shuffle, NameDigestMatchesReference) {
    EXPECT_EQ(name_digest(greek), 0xe0659a9b66385365ULL);
    // An empty list has a digest as well, and it differs from the hash of empty input above.
    EXPECT_EQ(name_digest({}), 0xbd60acb658c79e45ULL);
}

TEST(Shuffle, OrderForSeedMatchesReference) {
    struct Case {
        std::uint64_t seed;
        std::vector<std::size_t> order;
    };
    // Each order holds every index from 0 to 6 once. The seeds include both ends of the 64-bit
    // range.
    const Case cases[] = {
        {42, {2, 6, 3, 0, 5, 1, 4}},
        {0, {0, 4, 5, 2, 6, 1, 3}},
        {UINT64_MAX, {3, 5, 2, 1, 0, 4, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shuffled_order(greek, c.seed), c.order) << "seed " << c.seed;
    }
}

TEST(Shuffle, OrderDependsOnTheNames) {
    // Only one name changes while the seed and the length stay the same, so a different order can
    // come only from the names.
    std::vector<std::string> renamed = greek;
    renamed[0] = "alpha2";
    EXPECT_NE(shuffled_order(renamed, 42), shuffled_order(greek, 42));
}

TEST(Shuffle, TinyListsKeepTheirOrder) {
    // With no names or one name there is a single possible order, whatever the seed.
    EXPECT_TRUE(shuffled_order({}, 7).empty());
    const std::vector<std::string> one = {"only"};
    EXPECT_EQ(shuffled_order(one, 7), std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace kestro::runner
