/*
 * Marker files are touched and removed here: create() touches the file and keeps its path, and
 * remove() unlinks it only if a path was kept.
 */
#include "runner/cli/protocol_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestro::runner {

runtime::IoStatus touch_file(const std::string& path) {
    int fd = -1;
    do {
        // Without O_TRUNC an existing file keeps its contents. An open interrupted by a signal is
        // tried again.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(runtime::os_error(errno));
    }
    const int updated = ::futimens(fd, nullptr);
    // close() may overwrite errno, so the error of futimens() is kept before it.
    const int update_error = errno;
    ::close(fd);
    if (updated != 0) {
        return std::unexpected(runtime::os_error(update_error));
    }
    return {};
}

runtime::IoResult<PrematureExitMarker> PrematureExitMarker::create(
    const std::optional<std::string>& path) {
    PrematureExitMarker marker;
    if (path) {
        if (auto touched = touch_file(*path); !touched) {
            return std::unexpected(std::move(touched.error()));
        }
        // Set only after the touch succeeded; without a path the marker stays empty and remove()
        // does nothing.
        marker.path_ = path;
    }
    return marker;
}

void PrematureExitMarker::remove() const {
    if (path_) {
        ::unlink(path_->c_str());
    }
}

}  // namespace kestro::runner
