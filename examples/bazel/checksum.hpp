// The code under test: two small checksums.
#pragma once

#include <cstdint>
#include <string_view>

namespace example {

std::uint32_t adler32(std::string_view bytes);
std::uint8_t xor8(std::string_view bytes);

}  // namespace example
