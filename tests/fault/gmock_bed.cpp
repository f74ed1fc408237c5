// kestro tests with GoogleMock (kestro::gmock): unmet and unexpected calls, GoogleMock's own
// EXPECT_THAT and ASSERT_THAT, KESTRO_EXPECT_THAT and KESTRO_ASSERT_THAT, a failure on a thread
// the test started, and many tests failing their mocks at once.
#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestro/checks.hpp"
#include "kestro/declarations.hpp"
#include "kestro/gmock.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"

namespace gmock_bed {

class Counter {
  public:
    virtual ~Counter() = default;
    virtual int next() = 0;
    virtual void reset(int to) = 0;
};

class MockCounter : public Counter {
  public:
    MOCK_METHOD(int, next, (), (override));
    MOCK_METHOD(void, reset, (int to), (override));
};

namespace mocks {

KESTRO_TEST(satisfied) {
    MockCounter counter;
    EXPECT_CALL(counter, next()).WillOnce(::testing::Return(7));
    KESTRO_ASSERT_EQ(counter.next(), 7);
}

KESTRO_TEST(unmet_expectation) {
    MockCounter counter;
    EXPECT_CALL(counter, reset(3));
    kestro::runtime::print("the mock is destroyed next\n");
}

KESTRO_TEST(unexpected_call) {
    ::testing::StrictMock<MockCounter> counter;
    counter.reset(5);
    kestro::runtime::print("went on\n");
}

KESTRO_TEST(unexpected_call_on_a_spawned_thread) {
    ::testing::StrictMock<MockCounter> counter;
    auto thread = kestro::runtime::spawn("helper", 0, [&] { counter.reset(9); });
    KESTRO_ASSERT(thread.has_value());
    (void)thread->join();
}

KESTRO_TEST(gmock_expect_that) {
    EXPECT_THAT(41, ::testing::Eq(42));
    kestro::runtime::print("went on\n");
}

KESTRO_TEST(gmock_assert_that) {
    ASSERT_THAT("abc", ::testing::HasSubstr("x"));
    kestro::runtime::print("not reached\n");
}

KESTRO_TEST(kestro_expect_that) {
    const std::vector<int> values{1, 2, 3};
    KESTRO_EXPECT_THAT(values, ::testing::ElementsAre(1, 2, 4));
    KESTRO_EXPECT_THAT(values, ::testing::Contains(2));
    kestro::runtime::print("went on\n");
}

KESTRO_TEST(kestro_assert_that) {
    KESTRO_ASSERT_THAT(std::string("hello"), ::testing::StartsWith("j"));
    kestro::runtime::print("not reached\n");
}

KESTRO_TEST(gtest_skip) {
    GTEST_SKIP() << "not here";
}

}  // namespace mocks

// Many tests at once, each with its own unmet expectation: every failure names its own value.
namespace many {
#define GMOCK_BED_UNMET(n)                                          \
    KESTRO_TEST(unmet_##n) {                                        \
        MockCounter counter;                                        \
        EXPECT_CALL(counter, reset(n)).Times(2);                    \
        counter.reset(n);                                           \
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); \
    }
GMOCK_BED_UNMET(10)
GMOCK_BED_UNMET(11)
GMOCK_BED_UNMET(12)
GMOCK_BED_UNMET(13)
GMOCK_BED_UNMET(14)
GMOCK_BED_UNMET(15)
GMOCK_BED_UNMET(16)
GMOCK_BED_UNMET(17)
}  // namespace many

}  // namespace gmock_bed
