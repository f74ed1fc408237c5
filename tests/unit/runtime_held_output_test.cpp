/*
 * Checks when printed bytes that are being held reach their descriptor, and what happens if
 * writing them fails. Each table row points descriptors 1 and 2 at `Destination` objects, switches
 * holding on, runs its steps in order and compares what came out of both after every step. Reading
 * consumes the bytes, so a step's expectation covers only what is new since the step before. The
 * last test points descriptor 1 at a device that refuses writes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/io/held_output.hpp"
#include "runtime/panic/panic_hook.hpp"

namespace {

namespace rt = kestro::runtime;

// Descriptors 1 and 2 pointed at a pipe or a terminal (raw, so bytes arrive as written) while
// alive; `arrived` reads what has reached the other end so far.
class Destination {
  public:
    // `saved_` is duplicated in the initialiser list, before `dup2` below replaces `fd_`; the
    // destructor needs it to put the old target back.
    Destination(int fd, bool terminal) : fd_(fd), saved_(dup(fd)) {
        int write_end = -1;
        if (terminal) {
            openpty(&read_end_, &write_end, nullptr, nullptr, nullptr);
            termios mode{};
            tcgetattr(write_end, &mode);
            // Without raw mode the terminal would turn each "\n" into "\r\n" and the comparisons
            // would fail.
            cfmakeraw(&mode);
            tcsetattr(write_end, TCSANOW, &mode);
        } else {
            int ends[2];
            if (pipe(ends) == 0) {
                read_end_ = ends[0];
                write_end = ends[1];
                // Room for more than a held buffer, so that no write waits for the reader.
                fcntl(write_end, F_SETPIPE_SZ, 256 * 1024);
            }
        }
        // Lets `arrived` find the channel empty and go on to its own timed wait, where a blocking
        // read would hang.
        fcntl(read_end_, F_SETFL, O_NONBLOCK);
        dup2(write_end, fd_);
        // `fd_` now refers to the write end, so this extra descriptor is no longer needed.
        close(write_end);
    }
    // Restoring `fd_` also closes the write end it held. `saved_` can be closed only after that.
    ~Destination() {
        dup2(saved_, fd_);
        close(saved_);
        close(read_end_);
    }
    // A copy would restore and close the same descriptors a second time.
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // What has arrived, waiting (a terminal passes bytes on asynchronously) until there are at
    // least `expected` bytes or nothing more comes for a while.
    std::string arrived(std::size_t expected) {
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(read_end_, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            pollfd watched{read_end_, POLLIN, 0};
            // Reached when a read brings nothing. With enough bytes in hand it returns at once, so
            // an expected size of 0 costs no wait; otherwise it waits up to 2000 ms for more and
            // reads again.
            if (text.size() >= expected || poll(&watched, 1, 2000) <= 0) {
                return text;
            }
        }
    }

  private:
    int fd_;
    int saved_;
    int read_end_ = -1;
};

struct Step {
    std::function<void()> act;
    std::string out;  // what descriptor 1 has received after the step, since the last one
    std::string err;  // likewise descriptor 2
};

struct HeldCase {
    const char* label;
    // Applies to descriptor 1 only; descriptor 2 is a pipe in each case.
    bool terminal;
    std::vector<Step> steps;
};

void print(std::string_view text) {
    rt::print(text);
}
void eprint(std::string_view text) {
    rt::eprint(text);
}

TEST(HeldOutput, GoesOutWhenFullAtLineEndsOnATerminalAtStreamChangesAndWhenHoldingStops) {
    // The sizes sit around the buffer's capacity: one block of 40000 is held, a second would make
    // 80000 and pushes the first one out, and 70000 is too large to be held at all.
    const std::string block(40000, 'b');
    const std::string huge(70000, 'h');
    // Every row but the last ends by switching holding off, so its final expectation shows whether
    // anything was still held. In the first row `eprint` sends out descriptor 1's bytes but is
    // then held itself, until the next `print` changes the stream back. On the terminal a line end
    // releases the whole write, including the "next " after it.
    const HeldCase cases[] = {
        {"a pipe gets nothing until the stream changes",
         false,
         {{[] { print("partial "); }, "", ""},
          {[] { print("line\n"); }, "", ""},
          {[] { eprint("to err\n"); }, "partial line\n", ""},
          {[] { print("out again\n"); }, "", "to err\n"},
          {[] { rt::hold_uncaptured_output(false); }, "out again\n", ""}}},
        {"a terminal gets each line as it ends",
         true,
         {{[] { print("partial "); }, "", ""},
          {[] { print("line\nnext "); }, "partial line\nnext ", ""},
          {[] { rt::hold_uncaptured_output(false); }, "", ""}}},
        {"a full buffer goes out before the bytes that do not fit",
         false,
         {{[&] { print(block); }, "", ""},
          {[&] { print(block); }, block, ""},
          {[] { (void)rt::flush_held_output(); }, block, ""},
          {[] { rt::hold_uncaptured_output(false); }, "", ""}}},
        {"a write larger than the buffer goes out at once, after what was held",
         false,
         {{[] { print("held "); }, "", ""},
          {[&] { print(huge); }, "held " + huge, ""},
          {[] { rt::hold_uncaptured_output(false); }, "", ""}}},
        {"a direct write goes out after what the thread held",
         false,
         {{[] { print("held\n"); }, "", ""},
          {[] { (void)rt::write_stdout("direct\n"); }, "held\ndirect\n", ""},
          {[] { rt::hold_uncaptured_output(false); }, "", ""}}},
        {"after holding stops, prints go out at once",
         false,
         {{[] { rt::hold_uncaptured_output(false); }, "", ""},
          {[] { print("at once\n"); }, "at once\n", ""}}},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.label);
        Destination out(1, c.terminal);
        Destination err(2, false);
        // Switched on only once both descriptors point at the destinations.
        rt::hold_uncaptured_output(true);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            c.steps[i].act();
            EXPECT_EQ(out.arrived(c.steps[i].out.size()), c.steps[i].out);
            EXPECT_EQ(err.arrived(c.steps[i].err.size()), c.steps[i].err);
        }
        // Runs while the destinations still exist, so leftovers cannot reach the real standard
        // output. For rows that have already switched holding off it is a repeat.
        rt::hold_uncaptured_output(false);
    }
}

// A write error found when held bytes go out is the print's error, as without holding.
TEST(HeldOutput, FailedWriteOfHeldBytesPanicsWhereTheOutputIsFlushed) {
    const int saved = dup(1);
    const int full = open("/dev/full", O_WRONLY);
    // Checked before descriptor 1 is replaced, so an early return leaves it as it was.
    ASSERT_GE(full, 0);
    dup2(full, 1);
    close(full);
    std::string message;
    (void)rt::take_hook();
    // Records the message instead of letting the default report be printed. It refers to a local,
    // so the hook is taken out before the test ends.
    rt::set_hook([&](const rt::PanicInfo& info) { message = std::string(info.payload.message()); });
    rt::hold_uncaptured_output(true);
    // The print only fills the buffer; the device's refusal shows up in the flush, which therefore
    // has to be inside `catch_unwind` too.
    const auto result = rt::catch_unwind([] {
        rt::print("held\n");
        rt::flush_printed_output();
    });
    rt::hold_uncaptured_output(false);
    (void)rt::take_hook();
    // Put back before the expectations, whose failure messages would otherwise go to the full
    // device and be lost.
    dup2(saved, 1);
    close(saved);
    EXPECT_FALSE(result);
    EXPECT_EQ(message,
              "failed printing to stdout: storage full: No space left on device (os error 28)");
}

}  // namespace
