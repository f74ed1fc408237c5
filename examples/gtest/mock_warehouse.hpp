/*
 * Lets tests script the warehouse's answers and check which calls are made.
 */
#pragma once

#include <gmock/gmock.h>

#include "inventory.hpp"

class MockWarehouse : public Warehouse {
  public:
    MOCK_METHOD(int, count, (const std::string& item), (const, override));
    MOCK_METHOD(bool, reserve, (const std::string& item, int quantity), (override));
};
