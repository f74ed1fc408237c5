// The slots of a concurrent run: each running test case holds the lowest slot free when it
// started, so a run on n threads (or child processes) uses the slots 0 to n-1, one lane each on
// a timeline of the run.
#pragma once

#include <cstddef>
#include <vector>

namespace kestro::runner {

class SlotPool {
  public:
    std::size_t take();
    void give_back(std::size_t slot);

  private:
    std::vector<bool> taken_;
};

}  // namespace kestro::runner
