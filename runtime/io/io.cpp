/*
 * Turns errno values into status values with a kind and a text, and writes whole buffers to
 * descriptors on top of them. write_all loops over write(2) and hands a full non-blocking
 * descriptor to wait_until_writable; the two communicate through errno, so nothing may disturb it
 * between a failed call and os_error. describe renders the resulting error for messages.
 */
#include "runtime/io/io.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kestro::runtime {

std::string_view io_error_kind_text(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::NotFound:
            return "not found";
        case IoErrorKind::PermissionDenied:
            return "permission denied";
        case IoErrorKind::AlreadyExists:
            return "already exists";
        case IoErrorKind::WouldBlock:
            return "would block";
        case IoErrorKind::InvalidInput:
            return "invalid input";
        case IoErrorKind::InvalidData:
            return "invalid data";
        case IoErrorKind::BrokenPipe:
            return "broken pipe";
        case IoErrorKind::StorageFull:
            return "storage full";
        case IoErrorKind::WriteZero:
            return "write zero";
        case IoErrorKind::Interrupted:
            return "interrupted";
        case IoErrorKind::Other:
            // Leaves the switch so that Other shares the return below with a value outside the
            // enumeration.
            break;
    }
    return "other error";
}

namespace {

IoErrorKind kind_of_errno(int errno_value) {
    switch (errno_value) {
        case ENOENT:
            return IoErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return IoErrorKind::PermissionDenied;
        case EEXIST:
            return IoErrorKind::AlreadyExists;
        case EAGAIN:
            return IoErrorKind::WouldBlock;
        case EINVAL:
            return IoErrorKind::InvalidInput;
        case EPIPE:
            return IoErrorKind::BrokenPipe;
        case ENOSPC:
        case EDQUOT:
            return IoErrorKind::StorageFull;
        case EINTR:
            return IoErrorKind::Interrupted;
        default:
            return IoErrorKind::Other;
    }
}

}  // namespace

IoError os_error(int errno_value) {
    // strerror_r (the GNU form) is thread-safe, unlike strerror.
    char buffer[256];
    // The GNU form may return a pointer to a fixed string and leave buffer untouched, so the
    // returned pointer is what must be read.
    const char* text = strerror_r(errno_value, buffer, sizeof buffer);
    return IoError{kind_of_errno(errno_value), errno_value, std::string(text)};
}

IoError custom_error(IoErrorKind kind, std::string message) {
    // Code 0 marks an error without an errno: describe then omits the suffix, and write_routed
    // reports EIO.
    return IoError{kind, 0, std::move(message)};
}

std::string describe(const IoError& error) {
    std::string text(io_error_kind_text(error.kind));
    text.append(": ");
    text.append(error.message);
    if (error.os_code != 0) {
        text.append(" (os error ");
        text.append(std::to_string(error.os_code));
        text.append(")");
    }
    return text;
}

bool wait_until_writable(int fd) {
    pollfd watched{fd, POLLOUT, 0};
    for (;;) {
        // The timeout of -1 blocks without bound, so a reader that never drains its pipe stalls
        // the caller here.
        const int ready = ::poll(&watched, 1, -1);
        if (ready > 0) {
            // An error or hang-up shows in the next write, which reports it.
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            // Replaces poll's own errno, so that write_all reports the refused write as
            // WouldBlock.
            errno = EAGAIN;
            return false;
        }
    }
}

IoStatus write_all(int fd, std::span<const std::byte> bytes) {
    const std::byte* next = bytes.data();
    std::size_t left = bytes.size();
    // Empty input makes no system call and succeeds.
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(fd)) {
                continue;
            }
            // Here errno comes from write, or is the EAGAIN that wait_until_writable put back.
            return std::unexpected(os_error(errno));
        }
        // Without this exit, a write that takes nothing would repeat forever.
        if (written == 0) {
            return std::unexpected(
                custom_error(IoErrorKind::WriteZero, "failed to write the whole buffer"));
        }
        // After a short write of 4 out of 10 bytes, the next call starts at offset 4 with 6 left.
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return {};
}

IoStatus write_all(int fd, std::string_view text) {
    return write_all(fd, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace kestro::runtime
