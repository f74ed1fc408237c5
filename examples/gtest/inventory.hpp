// A stock-keeping class over a warehouse it asks for counts and sends reservations to.
#pragma once

#include <string>
#include <vector>

class Warehouse {
  public:
    virtual ~Warehouse() = default;
    virtual int count(const std::string& item) const = 0;
    virtual bool reserve(const std::string& item, int quantity) = 0;
};

class Inventory {
  public:
    explicit Inventory(Warehouse& warehouse) : warehouse_(warehouse) {}
    // Reserves the quantity when the warehouse has it; false otherwise, and nothing is reserved.
    bool order(const std::string& item, int quantity);
    // The items of `items` the warehouse has none of, in their order.
    std::vector<std::string> missing(const std::vector<std::string>& items) const;

  private:
    Warehouse& warehouse_;
};
