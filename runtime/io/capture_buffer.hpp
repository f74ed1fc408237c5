// The byte buffer behind an output capture. Writers append under the buffer's lock; a reader
// may also take the bytes without any lock (for_each_published_chunk), which is what a fatal
// signal handler needs while other threads of the test may still be appending: the bytes live
// in chunks that never move or shrink, each with a length published only once its bytes are
// in place, and a new chunk is linked in only once it holds its first bytes.
//
// What one buffer holds is bounded (set_capture_limit): it keeps the first half of the limit in
// its chunks and the most recent half in a ring, and contents() puts a line between them that
// says how many bytes were dropped. The lock-free reader sees the first part only.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestro::runtime {

// The bound of every buffer made from now on, in bytes (at least 2); the default keeps 256 MiB.
void set_capture_limit(std::size_t bytes);
std::size_t capture_limit();

class CaptureBuffer {
  public:
    CaptureBuffer();
    CaptureBuffer(const CaptureBuffer&) = delete;
    CaptureBuffer& operator=(const CaptureBuffer&) = delete;
    ~CaptureBuffer();

    void append(std::string_view bytes);
    // From now on, appends are dropped: the run gave up on the test that writes here.
    void abandon();
    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
    // Whether any buffer of the process was abandoned: a test may still run, holding locks.
    static bool any_abandoned();
    // Every byte appended so far, in order.
    std::string contents() const;

    // Calls visit(data, length) for each chunk's published bytes, in order. Takes no lock and
    // allocates nothing: safe in a signal handler, also while other threads append.
    template <class Visit>
    void for_each_published_chunk(Visit&& visit) const {
        // The link is read before the length: a chunk is linked to the next only once it is
        // full, so a chunk seen with a successor is seen whole, and the bytes read always form
        // a prefix of what was appended.
        const Chunk* chunk = head_.load(std::memory_order_acquire);
        while (chunk != nullptr) {
            const Chunk* next = chunk->next.load(std::memory_order_acquire);
            visit(chunk->bytes(), chunk->length.load(std::memory_order_acquire));
            chunk = next;
        }
    }

  private:
    struct Chunk {
        std::size_t capacity = 0;
        std::atomic<std::size_t> length{0};
        std::atomic<Chunk*> next{nullptr};
        char* bytes() { return reinterpret_cast<char*>(this + 1); }
        const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
    };
    static Chunk* new_chunk(std::size_t capacity);
    void append_locked(std::string_view bytes);

    // Orders writers; lock-free readers never take it. A test's own thread is nearly always
    // the only writer, so the lock is an atomic flag: a mutex's calls cost more than a short
    // append.
    class WriterLock {
      public:
        void lock() noexcept;
        void unlock() noexcept { held_.store(false, std::memory_order_release); }

      private:
        std::atomic<bool> held_{false};
    };
    mutable WriterLock mutex_;
    std::atomic<Chunk*> head_{nullptr};
    Chunk* tail_ = nullptr;  // written and read under the lock
    std::size_t total_ = 0;  // likewise, in the chunks
    void append_to_ring(std::string_view bytes);
    std::size_t head_limit_;      // bytes the chunks take
    std::size_t ring_limit_;      // bytes the ring takes
    std::string ring_;            // the ring, under the lock; allocated at its first byte
    std::size_t ring_start_ = 0;  // where its oldest byte is, once full
    std::size_t dropped_ = 0;
    std::atomic<bool> abandoned_{false};
};

}  // namespace kestro::runtime
