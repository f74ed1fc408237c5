/*
 * Answers orders and stock questions by asking the warehouse, without keeping counts itself.
 */
#include "inventory.hpp"

bool Inventory::order(const std::string& item, int quantity) {
    // Short-circuiting keeps a quantity of 0 or -1 from reaching the warehouse.
    if (quantity <= 0 || warehouse_.count(item) < quantity) {
        return false;
    }
    return warehouse_.reserve(item, quantity);
}

std::vector<std::string> Inventory::missing(const std::vector<std::string>& items) const {
    std::vector<std::string> none;
    for (const std::string& item : items) {
        if (warehouse_.count(item) == 0) {
            none.push_back(item);
        }
    }
    return none;
}
