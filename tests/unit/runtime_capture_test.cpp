#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"
#include "tests/support/scoped_capture.hpp"

namespace {

namespace rt = kestro::runtime;
using kestro::testing::ScopedCapture;

// The runner's spawn hook: a new thread starts with its creator's capture. Spawn hooks live until
// the process ends, so the tests add this one once.
void inherit_capture_in_new_threads() {
    static std::once_flag once;
    std::call_once(once, [] {
        rt::add_spawn_hook(
            [] { return [capture = rt::output_capture()] { rt::set_output_capture(capture); }; });
    });
}

// Sends a standard descriptor into a pipe while alive, to see what reaches the real descriptor.
class DescriptorTap {
  public:
    explicit DescriptorTap(int fd) : fd_(fd), saved_(dup(fd)) {
        if (pipe(pipe_) == 0) {
            dup2(pipe_[1], fd_);
            close(pipe_[1]);
        }
    }
    ~DescriptorTap() { restore(); }
    std::string finish() {
        restore();
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipe_[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        close(pipe_[0]);
        return text;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_;
    int saved_;
    int pipe_[2] = {-1, -1};
};

TEST(Capture, PrintFunctionsAppendInOrder) {
    ScopedCapture capture;
    rt::print("a");
    rt::println("b");
    rt::eprint("c");
    rt::eprintln("d");
    EXPECT_EQ(capture.text(), "ab\ncd\n");
}

TEST(Capture, SetReturnsThePreviousCaptureAndEndsWithNull) {
    auto first = std::make_shared<rt::CaptureBuffer>();
    const rt::OutputCapture before = rt::set_output_capture(first);
    EXPECT_EQ(rt::output_capture(), first);
    EXPECT_EQ(rt::set_output_capture(nullptr), first);
    EXPECT_EQ(rt::output_capture(), nullptr);
    rt::set_output_capture(before);
}

TEST(Capture, UncapturedPrintsReachTheDescriptorsAndDirectWritesBypassTheCapture) {
    std::string out;
    std::string err;
    {
        DescriptorTap out_tap(1);
        DescriptorTap err_tap(2);
        rt::println("to stdout");
        rt::eprintln("to stderr");
        {
            ScopedCapture capture;
            ASSERT_TRUE(rt::write_stdout("written past the capture\n"));
            ASSERT_TRUE(rt::write_stderr("also past it\n"));
            EXPECT_EQ(capture.text(), "");
        }
        out = out_tap.finish();
        err = err_tap.finish();
    }
    EXPECT_EQ(out, "to stdout\nwritten past the capture\n");
    EXPECT_EQ(err, "to stderr\nalso past it\n");
}

TEST(Capture, SpawnedThreadsInheritTheCaptureAndTheirPanicReportsLandInIt) {
    inherit_capture_in_new_threads();
    kestro::testing::spend_backtrace_hint();
    ScopedCapture capture;
    rt::println("parent");
    auto child = rt::spawn("child", 0, [] {
        rt::println("child");
        auto grandchild = rt::spawn("grandchild", 0, [] { rt::println("grandchild"); });
        EXPECT_FALSE(grandchild.value().join());
        rt::panic_static("child fails");
    });
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->join());
    const std::string text = capture.text();
    EXPECT_EQ(text.substr(0, 25), "parent\nchild\ngrandchild\n\n");
    EXPECT_NE(text.find("thread 'child' ("), std::string::npos);
    EXPECT_TRUE(text.ends_with(":\nchild fails\n")) << text;
}

TEST(Capture, ThreadsWithoutCaptureInheritNone) {
    inherit_capture_in_new_threads();
    rt::OutputCapture seen = std::make_shared<rt::CaptureBuffer>();
    auto handle = rt::spawn("no capture", 0, [&] { seen = rt::output_capture(); });
    ASSERT_TRUE(handle);
    handle->join();
    EXPECT_EQ(seen, nullptr);
}

// Many threads writing through the standard streams at once: each buffer holds exactly the lines
// of its own thread, in order.
TEST(Capture, RoutedIostreamsKeepConcurrentThreadsApart) {
    rt::route_iostreams();
    constexpr int thread_count = 8;
    constexpr int line_count = 200;
    std::vector<rt::OutputCapture> buffers;
    std::vector<rt::JoinHandle> handles;
    for (int t = 0; t < thread_count; ++t) {
        buffers.push_back(std::make_shared<rt::CaptureBuffer>());
        auto handle = rt::spawn("writer " + std::to_string(t), 0, [t, buffer = buffers.back()] {
            rt::set_output_capture(buffer);
            for (int i = 0; i < line_count; ++i) {
                std::ostream& stream = i % 3 == 0 ? std::cout : i % 3 == 1 ? std::cerr : std::clog;
                stream << "thread " << t << " line " << i << '\n';
            }
            std::cout.flush();
        });
        ASSERT_TRUE(handle);
        handles.push_back(std::move(*handle));
    }
    for (auto& handle : handles) {
        EXPECT_FALSE(handle.join());
    }
    for (int t = 0; t < thread_count; ++t) {
        std::string expected;
        for (int i = 0; i < line_count; ++i) {
            expected += "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
        }
        EXPECT_EQ(buffers[t]->contents(), expected) << "thread " << t;
    }
}

// Appends of sizes around the chunk bounds (the first chunk holds 4032 bytes, chunks double up
// to 1 MiB) come back whole and in order, through contents() and through the lock-free reader.
TEST(CaptureBuffer, AppendsAcrossChunkBoundsComeBackInOrder) {
    const std::vector<std::vector<std::size_t>> cases = {
        {},
        {0, 1, 0},
        {4031, 1, 1},
        {4032, 4032, 8065},
        {3 * 1024 * 1024 + 7},
        {1000, 2 * 1024 * 1024, 1000, 5},
    };
    for (const auto& sizes : cases) {
        rt::CaptureBuffer buffer;
        std::string expected;
        for (std::size_t size : sizes) {
            std::string piece(size, '\0');
            for (std::size_t i = 0; i < size; ++i) {
                piece[i] = static_cast<char>('a' + (expected.size() + i) % 26);
            }
            buffer.append(piece);
            expected += piece;
        }
        std::string read_without_lock;
        buffer.for_each_published_chunk([&](const char* data, std::size_t length) {
            EXPECT_GT(length, 0u);
            read_without_lock.append(data, length);
        });
        EXPECT_EQ(buffer.contents(), expected) << sizes.size();
        EXPECT_EQ(read_without_lock, expected) << sizes.size();
    }
}

// A bounded buffer keeps the first half of its limit and the newest half, with a line between
// them that counts what was dropped; up to the limit it holds everything. The ring's
// bookkeeping is walked by appends that fill it, wrap it, and pass it in one piece.
TEST(CaptureBuffer, BoundedBufferKeepsTheFirstAndTheLastPart) {
    const auto dropped = [](std::size_t count) {
        return "\n[... " + std::to_string(count) +
               " bytes of output dropped here: the capture keeps the first 4 and the last 4 bytes "
               "(KESTRO_TEST_CAPTURE_LIMIT) ...]\n";
    };
    const struct {
        std::vector<std::string> appends;
        std::string expected;
    } cases[] = {
        {{"abcdefgh"}, "abcdefgh"},
        {{"abc", "def", "gh"}, "abcdefgh"},
        {{"abcdefghi"}, "abcd" + dropped(1) + "fghi"},
        {{"abcd", "ef", "gh", "ij"}, "abcd" + dropped(2) + "ghij"},
        {{"abcde", "fgh", "ijk"}, "abcd" + dropped(3) + "hijk"},
        {{"ab", "cdefghijklmnop", "q"}, "abcd" + dropped(9) + "nopq"},
        {{"abcd", "e", "f", "g", "h", "i", "j", "k"}, "abcd" + dropped(3) + "hijk"},
    };
    const std::size_t previous = rt::capture_limit();
    rt::set_capture_limit(8);
    for (const auto& c : cases) {
        rt::CaptureBuffer buffer;
        for (const std::string& piece : c.appends) {
            buffer.append(piece);
        }
        EXPECT_EQ(buffer.contents(), c.expected);
    }
    rt::set_capture_limit(previous);
}

// Once the run gives up on a test, what its threads still print is dropped.
TEST(CaptureBuffer, AbandonedBufferTakesNoMore) {
    rt::CaptureBuffer buffer;
    buffer.append("before\n");
    buffer.abandon();
    buffer.append("after\n");
    EXPECT_TRUE(buffer.abandoned());
    EXPECT_EQ(buffer.contents(), "before\n");
}

// A reader without the lock, while another thread appends, always sees a prefix of what will
// have been appended (what a crash handler prints while other threads of the test still write).
// Fresh buffers, so that the reader meets many of the early, small chunks being filled.
TEST(CaptureBuffer, LockFreeReaderSeesAPrefixWhileAnotherThreadAppends) {
    std::string expected;
    for (int i = 0; i < 6000; ++i) {
        expected += "line " + std::to_string(i) + "\n";
    }
    int reads_not_a_prefix = 0;
    for (int round = 0; round < 20; ++round) {
        rt::CaptureBuffer buffer;
        std::atomic<bool> done{false};
        auto writer = rt::spawn("appender", 0, [&] {
            for (int i = 0; i < 6000; ++i) {
                buffer.append("line " + std::to_string(i) + "\n");
            }
            done.store(true);
        });
        ASSERT_TRUE(writer);
        while (!done.load()) {
            std::string seen;
            buffer.for_each_published_chunk(
                [&](const char* data, std::size_t length) { seen.append(data, length); });
            reads_not_a_prefix += expected.compare(0, seen.size(), seen) != 0 ? 1 : 0;
        }
        EXPECT_FALSE(writer->join());
        EXPECT_EQ(buffer.contents(), expected);
    }
    EXPECT_EQ(reads_not_a_prefix, 0);
}

TEST(Capture, FailedPrintPanicsAtTheCaller) {
    DescriptorTap keep_stdout(1);  // restores descriptor 1 afterwards
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, 1);
    close(full);
    std::string message;
    unsigned line = 0;
    (void)rt::take_hook();
    rt::set_hook([&](const rt::PanicInfo& info) {
        message = std::string(info.payload.message());
        line = info.location.line();
    });
    unsigned expected_line = 0;
    const auto result = rt::catch_unwind([&] {
        expected_line = std::source_location::current().line() + 1;
        rt::println("nowhere to go");
    });
    (void)rt::take_hook();
    EXPECT_FALSE(result);
    EXPECT_EQ(message,
              "failed printing to stdout: storage full: No space left on device (os error 28)");
    EXPECT_EQ(line, expected_line);
}

}  // namespace
