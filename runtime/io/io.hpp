// I/O status values: success, or an error with its kind, the OS error number and a message.
// I/O failures travel as these values up to the driver, which turns them into a message and
// an exit status; they are never thrown.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kestro::runtime {

enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    WouldBlock,
    InvalidInput,
    InvalidData,
    BrokenPipe,
    StorageFull,
    WriteZero,
    Interrupted,
    Other,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    int os_code = 0;      // errno value for an error of the operating system, else 0
    std::string message;  // strerror text for an OS error, else a description
};

using IoStatus = std::expected<void, IoError>;
template <class T>
using IoResult = std::expected<T, IoError>;

// The kind's words, e.g. "broken pipe", "invalid data".
std::string_view io_error_kind_text(IoErrorKind kind);

// An OS error from an errno value, with the kind it maps to and the system's message.
IoError os_error(int errno_value);

// A non-OS error of a kind with a message.
IoError custom_error(IoErrorKind kind, std::string message);

// Rendering used by the driver's messages:
//   OS error:   "{kind}: {message} (os error {code})", e.g. "broken pipe: Broken pipe (os error
//   32)" otherwise:  "{kind}: {message}"
std::string describe(const IoError& error);

// Waits until a descriptor in non-blocking mode that refused a write with EAGAIN accepts bytes
// again; false when it cannot be watched. Async-signal-safe (poll(2) only).
bool wait_until_writable(int fd);

// Writes every byte to the descriptor, retrying on EINTR and after short writes. A descriptor in
// non-blocking mode (set by whoever shares it) is waited for when full: a slow reader is no error.
// A write that accepts no byte gives a WriteZero error.
IoStatus write_all(int fd, std::span<const std::byte> bytes);
IoStatus write_all(int fd, std::string_view text);

}  // namespace kestro::runtime
