// A new kestro test next to the GoogleTest suite, with its mock and GoogleMock's matchers.
#include <kestro/gmock.hpp>
#include <kestro/kestro.hpp>

#include "inventory.hpp"
#include "mock_warehouse.hpp"

using ::testing::Return;

namespace inventory::tests {

KESTRO_TEST(order_reserves_what_is_in_stock) {
    MockWarehouse warehouse;
    // The stock of 10 covers the order of 4, so order() goes on to reserve(), and its true is what
    // the test sees.
    EXPECT_CALL(warehouse, count("bolt")).WillOnce(Return(10));
    EXPECT_CALL(warehouse, reserve("bolt", 4)).WillOnce(Return(true));
    Inventory inventory(warehouse);
    KESTRO_ASSERT(inventory.order("bolt", 4));
}

KESTRO_TEST(missing_lists_the_items_out_of_stock) {
    ::testing::NiceMock<MockWarehouse> warehouse;
    ON_CALL(warehouse, count(::testing::_)).WillByDefault(Return(2));
    // GoogleMock tries the newest matching ON_CALL first, so this one must follow the catch-all:
    // "washer" and "wing nut" get 0, while "bolt" falls back to 2.
    ON_CALL(warehouse, count(::testing::StartsWith("w"))).WillByDefault(Return(0));
    Inventory inventory(warehouse);
    KESTRO_EXPECT_THAT(inventory.missing({"bolt", "washer", "wing nut"}),
                       ::testing::ElementsAre("washer", "wing nut"));
    KESTRO_ASSERT_THAT(inventory.missing({}), ::testing::IsEmpty());
}

}  // namespace inventory::tests
