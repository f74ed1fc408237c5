/*
 * Checks that find_duplicate_name accepts tables without a repeated name and otherwise returns a
 * message listing the clashing declarations. The tests build small tables with declared and pass
 * them in; the clash is compared as one whole string, so wording, order and closing advice are all
 * pinned.
 */
#include "runner/duplicate_names.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestro::runner {
namespace {

TestCase declared(std::string name, std::string path, std::size_t line) {
    TestCase test;
    test.name.text = std::move(name);
    test.source_path = std::move(path);
    test.start_line = line;
    test.start_col = 1;
    return test;
}

const std::string advice =
    "a test's name is the path of its namespace below the outermost one, then its identifier: "
    "rename one of them, or declare it in another namespace";

TEST(DuplicateNames, UniqueNamesPass) {
    const std::vector<TestCase> table = {declared("a", "x.cpp", 1), declared("b", "x.cpp", 2)};
    EXPECT_FALSE(find_duplicate_name(table));
    EXPECT_FALSE(find_duplicate_name({}));
}

// The twins are listed in the order of their positions, whatever their order in the table.
TEST(DuplicateNames, ListEveryDeclarationOfTheFirstSharedName) {
    // Both t and u are repeated, yet the message covers t alone. Lines sort as numbers, so 9
    // precedes 12 within x.cpp, and the entry with an empty path comes first, without the column
    // that declared gave it.
    const std::vector<TestCase> table = {declared("a", "x.cpp", 1),  declared("t", "y.cpp", 30),
                                         declared("t", "x.cpp", 12), declared("t", "", 0),
                                         declared("t", "x.cpp", 9),  declared("u", "x.cpp", 2),
                                         declared("u", "y.cpp", 3)};
    const auto duplicate = find_duplicate_name(table);
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->message,
              "four test cases are named t:\n"
              "  (no source position)\n"
              "  x.cpp:9:1\n"
              "  x.cpp:12:1\n"
              "  y.cpp:30:1\n" +
                  advice);
}

}  // namespace
}  // namespace kestro::runner
