// GoogleTest tests run by kestro::gtest_main: passing, failing (non-fatal, fatal, in a suite's
// set-up), skipped, disabled, ending the process, typed and value-parameterised (registered last,
// when GoogleTest starts), death tests, and state of a suite and of a global environment, which
// each test's process sets up afresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool environment_set_up = false;

class Environment : public ::testing::Environment {
  public:
    void SetUp() override { environment_set_up = true; }
};
// Registered as GoogleTest's documentation shows, before main.
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

TEST(Passing, Simple) {
    EXPECT_EQ(2 + 2, 4);
}

TEST(Passing, GlobalEnvironmentIsSetUp) {
    EXPECT_TRUE(environment_set_up);
}

TEST(Failing, NonFatalTwice) {
    EXPECT_EQ(1 + 1, 3);
    EXPECT_TRUE(false) << "a note";
    std::printf("went on\n");
}

TEST(Failing, FatalStops) {
    ASSERT_EQ(2, 3);
    std::printf("not reached\n");
}

TEST(Skipping, Skipped) {
    GTEST_SKIP() << "not today";
}

TEST(Skipping, DISABLED_Off) {
    FAIL() << "disabled tests do not run";
}

TEST(Ending, Exits) {
    std::exit(3);
}

// The suite's set-up runs in each test's process: every test sees a count of one.
class SuiteState : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ++set_ups; }
    static int set_ups;
};
int SuiteState::set_ups = 0;

TEST_F(SuiteState, First) {
    EXPECT_EQ(set_ups, 1);
}

TEST_F(SuiteState, Second) {
    EXPECT_EQ(set_ups, 1);
}

class BrokenSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ADD_FAILURE() << "the suite's set-up failed"; }
};

TEST_F(BrokenSuite, Body) {}

template <class T>
class Typed : public ::testing::Test {};
using Types = ::testing::Types<int, char>;
TYPED_TEST_SUITE(Typed, Types);

TYPED_TEST(Typed, DefaultIsZero) {
    EXPECT_EQ(TypeParam{}, TypeParam(0));
}

class Param : public ::testing::TestWithParam<int> {};

TEST_P(Param, Positive) {
    EXPECT_GT(GetParam(), 0);
}
INSTANTIATE_TEST_SUITE_P(Prefix, Param, ::testing::Values(1, -2));

// The "threadsafe" style runs the executable again with GoogleTest's arguments for the statement.
TEST(Death, BothStyles) {
    EXPECT_DEATH(std::abort(), "");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(4), ::testing::ExitedWithCode(4), "");
}
