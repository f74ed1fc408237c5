// The marker files of the build system's test protocol: the shard status file, touched so that
// the build system knows the executable shards, and the premature-exit file, which exists only
// while a run is under way so that an exit in its middle shows.
#pragma once

#include <optional>
#include <string>

#include "runtime/io/io.hpp"

namespace kestro::runner {

// Creates the file when it is missing and sets its modification time to now.
runtime::IoStatus touch_file(const std::string& path);

// The premature-exit file while it exists. Removed by remove(), never by the destructor: the
// process's exit paths do not unwind, and an exit that skips remove() is exactly what the file
// is there to show.
class PrematureExitMarker {
  public:
    // Creates the file when a path is given; nothing to do otherwise.
    static runtime::IoResult<PrematureExitMarker> create(const std::optional<std::string>& path);
    void remove() const;

  private:
    std::optional<std::string> path_;
};

}  // namespace kestro::runner
