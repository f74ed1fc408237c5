#include "runtime/io/capture.hpp"

#include <iostream>
#include <optional>
#include <streambuf>

#include "kestro/panic.hpp"
#include "runtime/io/held_output.hpp"
#include "runtime/threads/leaked.hpp"
#include "runtime/threads/thread_local_slot.hpp"

namespace kestro::runtime {

namespace {

using CurrentCapture = detail::ThreadLocalSlot<OutputCapture>;
// The same buffer as a plain pointer: trivially destructible, so reading it never runs
// thread-local set-up code, which a signal handler must not.
constinit thread_local CaptureBuffer* current_capture_raw = nullptr;

enum class Stream { Out, Err };

IoStatus emit(Stream stream, std::string_view text) {
    // The thread's own reference keeps the buffer alive while it is set.
    if (CaptureBuffer* capture = current_capture_raw) {
        capture->append(text);
        return {};
    }
    const int fd = stream == Stream::Out ? 1 : 2;
    if (std::optional<IoStatus> held = detail::hold_output(fd, text)) {
        return *held;
    }
    return stream == Stream::Out ? write_stdout(text) : write_stderr(text);
}

void emit_or_panic(Stream stream, std::string_view text, std::source_location location) {
    if (const IoStatus status = emit(stream, text); !status) {
        panic(std::string(stream == Stream::Out ? "failed printing to stdout: "
                                                : "failed printing to stderr: ") +
                  describe(status.error()),
              location);
    }
}

// An unbuffered stream buffer: every character sequence an ostream hands it goes through at once,
// so that concurrent threads never share buffered bytes and each write lands in the capture of
// the thread that made it. A failed write makes the stream bad (iostreams' own way of failing)
// rather than panicking inside the library's formatting code.
class RoutedBuffer : public std::streambuf {
  public:
    explicit RoutedBuffer(Stream stream) : stream_(stream) {}

  protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            return traits_type::not_eof(ch);
        }
        const char c = traits_type::to_char_type(ch);
        return emit(stream_, std::string_view(&c, 1)) ? ch : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return emit(stream_, std::string_view(text, static_cast<std::size_t>(count))) ? count : 0;
    }

  private:
    Stream stream_;
};

}  // namespace

OutputCapture set_output_capture(OutputCapture capture) {
    current_capture_raw = capture.get();
    CurrentCapture::get().swap(capture);
    return capture;
}

namespace detail {
CaptureBuffer* signal_safe_capture() {
    return current_capture_raw;
}

IoStatus print_routed(int fd, std::string_view bytes) {
    return emit(fd == 2 ? Stream::Err : Stream::Out, bytes);
}
}  // namespace detail

OutputCapture output_capture() {
    return current_capture_raw != nullptr ? CurrentCapture::get() : nullptr;
}

void print(std::string_view text, std::source_location location) {
    emit_or_panic(Stream::Out, text, location);
}

// The line and its end go out in one piece, so concurrent lines never interleave.
void println(std::string_view text, std::source_location location) {
    std::string line(text);
    line.push_back('\n');
    emit_or_panic(Stream::Out, line, location);
}

void eprint(std::string_view text, std::source_location location) {
    emit_or_panic(Stream::Err, text, location);
}

void eprintln(std::string_view text, std::source_location location) {
    std::string line(text);
    line.push_back('\n');
    emit_or_panic(Stream::Err, line, location);
}

// The locks are leaked on purpose: threads abandoned at exit may still write after static
// destructors have run.
std::recursive_mutex& stdout_mutex() {
    struct Stdout;
    return detail::leaked_instance<std::recursive_mutex, Stdout>();
}

std::recursive_mutex& stderr_mutex() {
    struct Stderr;
    return detail::leaked_instance<std::recursive_mutex, Stderr>();
}

// What the thread held goes first, so that its own bytes keep their order.
IoStatus write_stdout(std::string_view bytes) {
    const IoStatus held = detail::flush_before_direct_write();
    std::lock_guard lock(stdout_mutex());
    const IoStatus written = write_all(1, bytes);
    return held ? written : held;
}

IoStatus write_stderr(std::string_view bytes) {
    const IoStatus held = detail::flush_before_direct_write();
    std::lock_guard lock(stderr_mutex());
    const IoStatus written = write_all(2, bytes);
    return held ? written : held;
}

void flush_printed_output(std::source_location location) {
    const int fd = detail::held_descriptor();
    if (const IoStatus status = flush_held_output(); !status) {
        panic(std::string(fd == 2 ? "failed printing to stderr: " : "failed printing to stdout: ") +
                  describe(status.error()),
              location);
    }
}

void route_iostreams() {
    // Leaked like the locks: the standard streams outlive every static destructor.
    static auto* out = new RoutedBuffer(Stream::Out);
    static auto* err = new RoutedBuffer(Stream::Err);
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(err);
}

}  // namespace kestro::runtime
