#include "runner/report/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestro::runner {

runtime::IoResult<LogFile> LogFile::create(const std::string& path) {
    // 0666: the process's file-creation mask decides the final permission bits.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(runtime::os_error(errno));
    }
    return LogFile(fd);
}

LogFile::LogFile(LogFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LogFile::~LogFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// write_all goes straight to the descriptor: nothing is buffered, so nothing needs flushing.
runtime::IoStatus LogFile::write(std::string_view text) {
    return runtime::write_all(fd_, text);
}

}  // namespace kestro::runner
