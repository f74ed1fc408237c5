// Threads a test starts: kestro::spawn runs a function on a new thread that writes into the
// test's captured output and counts its failed non-fatal checks toward the test, as the test's
// own thread does; threads started with std::thread do neither.
//
//   KESTRO_TEST(counts_in_parallel) {
//       kestro::JoinHandle worker = kestro::spawn("worker", [] { KESTRO_EXPECT_EQ(work(), 7); });
//       KESTRO_ASSERT(!worker.join());   // join() is true when the thread's body panicked
//   }
//
// A panic on such a thread is reported into the test's output and ends that thread only; the
// test sees it through join(). A handle dropped without join() detaches the thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestro {

namespace detail {
struct JoinHandleAccess;
}

// A started thread.
class JoinHandle {
  public:
    JoinHandle() = default;
    JoinHandle(JoinHandle&& other) noexcept;
    JoinHandle& operator=(JoinHandle&& other) noexcept;
    ~JoinHandle();

    // Waits for the thread; true when its body panicked (the panic was caught at the thread's
    // top). Joining a handle that is not joinable panics.
    bool join();
    // Joins the thread if it has ended already; nothing (and the handle stays) while it runs.
    std::optional<bool> try_join();
    void detach();
    bool joinable() const;

  private:
    friend struct detail::JoinHandleAccess;
    struct State;
    State* state_ = nullptr;
};

// Starts a thread named `name` (the name reports show) that runs `body`, with a stack of
// `stack_size` bytes (0: the default, 2 MiB or KESTRO_MIN_STACK). A thread the system refuses
// panics.
JoinHandle spawn(std::string name, std::function<void()> body, std::size_t stack_size = 0);

}  // namespace kestro
