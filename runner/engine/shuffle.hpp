// The reproducible shuffle of the test list: SipHash-1-3 with an all-zero key, a digest of the
// names in their selected order, and an exchange loop driven by the seed. The same seed and the
// same names give the same order on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestro::runner {

// SipHash-1-3 of the bytes under the all-zero 128-bit key.
std::uint64_t siphash_1_3(std::span<const std::uint8_t> bytes);

// The hash of the test list's names: the count, then per name the integer 2, its bytes, the
// byte 0xFF and the integer 0 (its alignment code), integers as 8 little-endian bytes.
std::uint64_t name_digest(std::span<const std::string> names);

// The new order of a list with these names: position k of the result holds the index, in
// `names`, of the entry that runs k-th.
std::vector<std::size_t> shuffled_order(std::span<const std::string> names, std::uint64_t seed);

}  // namespace kestro::runner
