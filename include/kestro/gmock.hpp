// GoogleMock inside kestro tests (link kestro::gmock, which brings GoogleTest's and GoogleMock's
// libraries). Mocks, EXPECT_CALL, actions and matchers work as in a GoogleTest test; what
// GoogleTest would report fails the running kestro test instead, on the thread where it happens
// (a thread the test started through spawn counts for the test, as its checks do):
//
//   KESTRO_ASSERT_THAT(value, matcher)   the value matches, else the test panics at the check with
//                                        GoogleMock's explanation ("Value of: …\nExpected: …\n
//                                        Actual: …")
//   KESTRO_EXPECT_THAT(value, matcher)   the same as a non-fatal check: reported at the check,
//                                        counted, and the test goes on
//
// A mock's unexpected call, an unmet expectation (reported when the mock is verified or
// destroyed) and GoogleMock's own EXPECT_THAT are failed non-fatal checks, reported with
// GoogleMock's explanation at the position GoogleMock gives. A fatal failure of GoogleTest's
// (ASSERT_THAT, a mock function that cannot return) is reported the same way and ends the test
// at once; GTEST_SKIP() ends it as ignored with its message. GoogleTest's own reporter is removed:
// it prints nothing. Not for kestro::gtest_main executables, whose GoogleTest tests report
// through GoogleTest.
#pragma once

#include <gmock/gmock.h>

#include <source_location>
#include <string>

#include "kestro/check_operands.hpp"
#include "kestro/panic.hpp"

namespace kestro::gmock::detail {

// Puts the bridge in place of GoogleTest's reporter, once; true.
bool install_bridge();
// Every file that uses this header makes sure the bridge is in place before its tests run.
inline const bool bridge_installed = install_bridge();

template <class T, class M>
void check_that(bool fatal, const char* text, const T& value, const M& matcher,
                std::source_location location) {
    const ::testing::AssertionResult matched =
        ::testing::internal::MakePredicateFormatterFromMatcher(matcher)(text, value);
    if (matched) {
        return;
    }
    if (fatal) {
        ::kestro::runtime::panic(matched.message(), location);
    }
    ::kestro::runtime::detail::check_failed_nonfatal(matched.message(), location);
}

}  // namespace kestro::gmock::detail

#define KESTRO_ASSERT_THAT(value, matcher)                            \
    ::kestro::gmock::detail::check_that(true, #value, value, matcher, \
                                        std::source_location::current())
#define KESTRO_EXPECT_THAT(value, matcher)                             \
    ::kestro::gmock::detail::check_that(false, #value, value, matcher, \
                                        std::source_location::current())
