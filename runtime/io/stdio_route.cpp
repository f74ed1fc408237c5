// stdio's stdout and stderr routed like the print facilities. Each is an unbuffered stream of
// its own (fopencookie): a buffered one would hold bytes of several tests and credit them to
// whichever flushes, while an unbuffered one hands every call's bytes over at once, on the
// thread that made the call. glibc's printf formats into a scratch buffer first for such a
// stream, so a printf call stays one piece.
#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include "runtime/io/capture.hpp"

namespace kestro::runtime {

namespace {

ssize_t write_routed(void* cookie, const char* data, std::size_t size) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    if (const IoStatus status = detail::print_routed(fd, std::string_view(data, size)); !status) {
        errno = status.error().os_code != 0 ? status.error().os_code : EIO;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

FILE* open_routed(int fd) {
    cookie_io_functions_t functions = {};
    functions.write = &write_routed;
    FILE* stream =
        fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "w", functions);
    if (stream != nullptr) {
        setvbuf(stream, nullptr, _IONBF, 0);
    }
    return stream;
}

}  // namespace

void route_stdio() {
    // Not std::call_once, whose first call always ends in a futex wake-up.
    static const bool routed = [] {
        // The original streams are kept open (and flushed now): code may hold their pointers.
        FILE* out = open_routed(1);
        FILE* err = open_routed(2);
        if (out == nullptr || err == nullptr) {
            // stdio then keeps its usual streams
            for (FILE* opened : {out, err}) {
                if (opened != nullptr) {
                    std::fclose(opened);
                }
            }
            return false;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        stdout = out;
        stderr = err;
        return true;
    }();
    (void)routed;
}

}  // namespace kestro::runtime
