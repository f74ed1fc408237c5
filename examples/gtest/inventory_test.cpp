// A GoogleTest suite as it was written for GTest::gtest_main.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "inventory.hpp"
#include "mock_warehouse.hpp"

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Return;

TEST(Inventory, OrderReservesWhatIsInStock) {
    MockWarehouse warehouse;
    EXPECT_CALL(warehouse, count("bolt")).WillOnce(Return(10));
    EXPECT_CALL(warehouse, reserve("bolt", 4)).WillOnce(Return(true));
    Inventory inventory(warehouse);
    EXPECT_TRUE(inventory.order("bolt", 4));
}

TEST(Inventory, OrderBeyondStockReservesNothing) {
    MockWarehouse warehouse;
    EXPECT_CALL(warehouse, count("nut")).WillOnce(Return(1));
    // With 1 in stock and 2 ordered, order() must return before reserve(); any call to it fails
    // the test.
    EXPECT_CALL(warehouse, reserve(_, _)).Times(0);
    Inventory inventory(warehouse);
    EXPECT_FALSE(inventory.order("nut", 2));
}

// Gives each test a fresh warehouse where "washer" counts 0 and other items 3. NiceMock silences
// the warnings about calls without an expectation.
class MissingItems : public ::testing::Test {
  protected:
    void SetUp() override {
        ON_CALL(warehouse, count(_)).WillByDefault(Return(3));
        // Set after the catch-all because the newest matching ON_CALL wins.
        ON_CALL(warehouse, count("washer")).WillByDefault(Return(0));
    }
    ::testing::NiceMock<MockWarehouse> warehouse;
};

TEST_F(MissingItems, ListsTheItemsOutOfStock) {
    Inventory inventory(warehouse);
    EXPECT_THAT(inventory.missing({"bolt", "washer", "nut"}), ElementsAre("washer"));
}

class NonPositiveOrders : public ::testing::TestWithParam<int> {};

TEST_P(NonPositiveOrders, AreRefused) {
    MockWarehouse warehouse;
    // The refusal has to come from the quantity alone, before the stock is looked up.
    EXPECT_CALL(warehouse, count(_)).Times(0);
    Inventory inventory(warehouse);
    EXPECT_FALSE(inventory.order("bolt", GetParam()));
}
// 0 is the boundary of the refused range and -1 lies beyond it.
INSTANTIATE_TEST_SUITE_P(Quantities, NonPositiveOrders, ::testing::Values(0, -1));

// GoogleTest skips tests with the DISABLED_ prefix unless asked to run them.
TEST(Inventory, DISABLED_BulkOrders) {
    FAIL() << "bulk orders are not written yet";
}

TEST(Inventory, ReturnsNeedTheReturnsDesk) {
    GTEST_SKIP() << "the returns desk is not set up in this build";
}
