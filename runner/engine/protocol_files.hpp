// The marker files of the build system's test protocol: the shard status file, touched so that
// the build system knows the executable shards, and the premature-exit file, which exists only
// while a run is under way so that an exit in its middle shows.
#pragma once

#include <string>

#include "runtime/io.hpp"

namespace kestro::runner {

// Creates the file when it is missing and sets its modification time to now.
runtime::IoStatus touch_file(const std::string& path);

}  // namespace kestro::runner
