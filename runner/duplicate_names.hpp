// Two declarations with one test name: the runner refuses to start, naming the test and where
// each declaration is written, so that the user can tell them apart.
#pragma once

#include <optional>
#include <source_location>
#include <span>
#include <string>

#include "kestro/declarations.hpp"

namespace kestro::runner {

struct DuplicateName {
    std::string message;
    std::source_location first;  // where the first of them is declared (line 0: unknown)
};

// The first name held by several test cases of `table` (sorted by name), or nothing:
//   "two test cases are named {name}:\n  {file}:{line}:{column}\n  {file}:{line}:{column}\n"
//   "a test's name is the path of its namespace below the outermost one, then its identifier:
//   rename one of them, or declare it in another namespace"
// ("three test cases …" and so on for more; "(no source position)" for an entry without one).
std::optional<DuplicateName> find_duplicate_name(std::span<const TestCase> table);

}  // namespace kestro::runner
