/*
 * Opens the path without truncating it, then stamps it through the descriptor, returning errno if
 * either fails.
 */
#include "runner/engine/protocol_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestro::runner {

runtime::IoStatus touch_file(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::unexpected(runtime::os_error(errno));
    }
    // Null means now; opening an existing file would not change its times.
    const int updated = ::futimens(fd, nullptr);
    // Saved first, since close may overwrite errno.
    const int update_error = errno;
    ::close(fd);
    if (updated != 0) {
        return std::unexpected(runtime::os_error(update_error));
    }
    return {};
}

}  // namespace kestro::runner
