/*
 * Checks how errno values turn into error kinds with a readable description, and how `write_all`
 * behaves on a pipe. The error tests are plain comparisons. The pipe tests share a fixture that
 * opens a new pipe for each test and closes whatever ends the test has left open.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/io/io.hpp"

namespace {

namespace rt = kestro::runtime;

TEST(IoError, MapsErrnoToKindAndDescribesIt) {
    struct Case {
        int errno_value;
        rt::IoErrorKind kind;
        std::string description;
    };
    // A description is the kind, the system's own text and the number in brackets. EBADF shows the
    // fallback: it has no kind of its own here and becomes `Other`.
    const Case cases[] = {
        {EPIPE, rt::IoErrorKind::BrokenPipe, "broken pipe: Broken pipe (os error 32)"},
        {ENOENT, rt::IoErrorKind::NotFound, "not found: No such file or directory (os error 2)"},
        {EACCES, rt::IoErrorKind::PermissionDenied,
         "permission denied: Permission denied (os error 13)"},
        {EAGAIN, rt::IoErrorKind::WouldBlock,
         "would block: Resource temporarily unavailable (os error 11)"},
        {ENOSPC, rt::IoErrorKind::StorageFull,
         "storage full: No space left on device (os error 28)"},
        {EBADF, rt::IoErrorKind::Other, "other error: Bad file descriptor (os error 9)"},
    };
    for (const Case& c : cases) {
        const rt::IoError error = rt::os_error(c.errno_value);
        EXPECT_EQ(error.kind, c.kind) << c.description;
        EXPECT_EQ(error.os_code, c.errno_value);
        EXPECT_EQ(rt::describe(error), c.description);
    }
}

TEST(IoError, CustomErrorHasNoOsCode) {
    const rt::IoError error = rt::custom_error(rt::IoErrorKind::InvalidData, "bad capability");
    // With code 0 the description ends after the given text, without an "(os error ...)" part.
    EXPECT_EQ(error.os_code, 0);
    EXPECT_EQ(rt::describe(error), "invalid data: bad capability");
}

class Pipe : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
    void TearDown() override {
        for (int fd : fds_) {
            // A test that closes an end itself sets it to -1, so that it is not closed twice.
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    std::string drain() {
        // The write end must go first: while it is open, the loop below would block on an empty
        // pipe instead of seeing the end of the data.
        close(fds_[1]);
        fds_[1] = -1;
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    int fds_[2] = {-1, -1};
};

TEST_F(Pipe, WriteAllDeliversEveryByte) {
    // Needs several rounds of the 4096-byte read in `drain`, yet fits a default Linux pipe, so the
    // write finishes before anyone reads.
    const std::string text(20000, 'x');
    ASSERT_TRUE(rt::write_all(fds_[1], text));
    EXPECT_EQ(drain(), text);
}

TEST_F(Pipe, WriteToClosedReaderIsBrokenPipe) {
    // SIGPIPE is ignored by process start-up; gtest's main does not, so ignore it here.
    const auto previous = signal(SIGPIPE, SIG_IGN);
    close(fds_[0]);
    fds_[0] = -1;
    const rt::IoStatus status = rt::write_all(fds_[1], "lost");
    // Restored before the assertion, which can leave the test early.
    signal(SIGPIPE, previous);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, rt::IoErrorKind::BrokenPipe);
}

}  // namespace
