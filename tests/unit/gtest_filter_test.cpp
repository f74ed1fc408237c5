// GTEST_FILTER in kestro's filters: `:` separates patterns, the first `-` starts the skipped
// ones; whole names take --exact, `*TEXT*` is a substring filter, anything else is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/gtest/settings.hpp"

namespace kestro::gtest {
namespace {

struct FilterCase {
    const char* filter;
    std::vector<std::string> arguments;  // empty with `refused`
    bool refused = false;
};

class GtestFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(GtestFilter, BecomesKestroArguments) {
    const FilterCase& c = GetParam();
    const auto arguments = filter_arguments(c.filter, false);
    ASSERT_EQ(!arguments.has_value(), c.refused) << c.filter;
    if (arguments) {
        EXPECT_EQ(*arguments, c.arguments) << c.filter;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GtestFilter,
    ::testing::Values(FilterCase{"A.b", {"A.b", "--exact"}},
                      FilterCase{"A.b:C.d", {"A.b", "C.d", "--exact"}},
                      FilterCase{"A.b-C.d:E.f",
                                 {"A.b", "--skip", "C.d", "--skip", "E.f", "--exact"}},
                      FilterCase{"-C.d", {"--skip", "C.d", "--exact"}},
                      FilterCase{"*-C.d", {"--skip", "C.d", "--exact"}},
                      FilterCase{"*Suite*-*Slow*", {"Suite", "--skip", "Slow"}},
                      FilterCase{"*", {}}, FilterCase{"", {}},
                      // a `-` inside a skipped pattern is part of it
                      FilterCase{"-A.b-c", {"--skip", "A.b-c", "--exact"}},
                      FilterCase{"A.*", {}, true}, FilterCase{"A.b?", {}, true},
                      FilterCase{"*a*b*", {}, true}, FilterCase{"A.b:*c*", {}, true}));

TEST(GtestFilter, RefusedNextToCommandLineFilters) {
    EXPECT_FALSE(filter_arguments("A.b", true).has_value());
}

}  // namespace
}  // namespace kestro::gtest
