// A GoogleTest assertion result as GoogleTest's own reporter writes it: "FILE:LINE: Failure\n"
// (or "Skipped\n") then the message, "unknown file: " when it has no position.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kestro::gtest {

// "FILE:LINE", "FILE", or "unknown file".
inline std::string part_position(const ::testing::TestPartResult& part) {
    if (part.file_name() == nullptr) {
        return "unknown file";
    }
    std::string position = part.file_name();
    if (part.line_number() >= 0) {
        position += ":" + std::to_string(part.line_number());
    }
    return position;
}

inline std::string part_text(const ::testing::TestPartResult& part) {
    return part_position(part) + ": " + (part.skipped() ? "Skipped\n" : "Failure\n") +
           part.message() + "\n";
}

}  // namespace kestro::gtest
