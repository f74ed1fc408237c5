// Text a report format writes from the crash path, inside a signal handler: a buffered writer
// into a descriptor that allocates nothing and takes no lock, with the escapes of the three file
// formats applied on the way. Ill-formed UTF-8 is replaced by U+FFFD per maximal ill-formed
// subpart, also across the chunks of a capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/io/capture_buffer.hpp"

namespace kestro::runner {

enum class CrashEscape {
    None,
    // A JSON string's content: \" \\ \b \t \n \f \r, \u00xx for the other controls and 0x7F.
    Json,
    // The same inside a page's <script>: every < as \u003c besides.
    ScriptJson,
    // XML text and attribute values on one line: & < > " as entities, line feed, carriage return
    // and tab as character references, the characters XML 1.0 forbids as U+FFFD.
    Xml,
    // HTML text: & < > " ' as references, controls other than tab, line feed and carriage
    // return as U+FFFD.
    Html,
};

class CrashOut {
  public:
    explicit CrashOut(int fd) : fd_(fd) {}
    CrashOut(const CrashOut&) = delete;
    CrashOut& operator=(const CrashOut&) = delete;
    ~CrashOut() { flush(); }

    void add(std::string_view text, CrashEscape escape = CrashEscape::None);
    // What the capture holds (the part its lock-free reader sees).
    void add(const runtime::CaptureBuffer& capture, CrashEscape escape);
    void add_number(std::uint64_t value);
    // Nanoseconds as seconds with up to `decimals` digits after the point, trailing zeros
    // dropped (and the point with them): 1.5, 0.000123, 2.
    void add_seconds(std::int64_t nanoseconds, int decimals);
    void flush();
    // Every byte so far reached the descriptor.
    bool ok() const { return ok_; }

  private:
    void put(char c) {
        if (used_ == sizeof buffer_) {
            flush();
        }
        buffer_[used_++] = c;
    }
    void put_code_point(std::uint32_t code_point, CrashEscape escape);
    // The UTF-8 decoder's state between bytes (and chunks).
    void decode(unsigned char byte, CrashEscape escape);
    void end_decoding(CrashEscape escape);

    int fd_;
    bool ok_ = true;
    char buffer_[4096];
    std::size_t used_ = 0;
    std::uint32_t code_point_ = 0;
    int needed_ = 0;
    int seen_ = 0;
    unsigned char lower_ = 0x80;
    unsigned char upper_ = 0xBF;
};

}  // namespace kestro::runner
