#include "runtime/io/capture_buffer.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace kestro::runtime {

namespace {

// Chunks start small (most tests print little) and double up to a bound, so that a flood costs
// few allocations and at most one partly used chunk.
constexpr std::size_t first_chunk_capacity = 4096 - 64;
constexpr std::size_t largest_chunk_capacity = 1024 * 1024;

std::atomic<std::size_t> limit{std::size_t{256} * 1024 * 1024};
std::atomic<bool> abandoned_any{false};

}  // namespace

void set_capture_limit(std::size_t bytes) {
    limit.store(std::max<std::size_t>(bytes, 2));
}

std::size_t capture_limit() {
    return limit.load();
}

CaptureBuffer::CaptureBuffer() : head_limit_(capture_limit() / 2) {
    ring_limit_ = capture_limit() - head_limit_;
}

namespace {

// Freed chunks of the usual sizes are kept for the next buffers, up to a bound: a test that
// prints megabytes after one that did would otherwise have the system take back and hand over
// the same pages again, a fault per page (most of such a run's time). Trivially destructible,
// for threads that still end after static destructors have run.
class KeptChunks {
  public:
    // The memory of a chunk of `capacity` bytes, or nullptr when none is kept.
    void* take(std::size_t capacity) noexcept {
        const int size_class = class_of(capacity);
        if (size_class < 0) {
            return nullptr;
        }
        Guard guard(lock_);
        Kept* kept = kept_[size_class];
        if (kept != nullptr) {
            kept_[size_class] = kept->next;
            bytes_ -= capacity;
        }
        return kept;
    }
    // False when the memory is not kept: the caller frees it.
    bool keep(void* memory, std::size_t capacity) noexcept {
        const int size_class = class_of(capacity);
        if (size_class < 0) {
            return false;
        }
        Guard guard(lock_);
        if (bytes_ + capacity > bound) {
            return false;
        }
        kept_[size_class] = new (memory) Kept{kept_[size_class]};
        bytes_ += capacity;
        return true;
    }

  private:
    static constexpr std::size_t bound = std::size_t{8} * 1024 * 1024;
    static constexpr int classes = 10;  // first_chunk_capacity << 0 .. 8, and the largest
    struct Kept {
        Kept* next;
    };
    class Guard {
      public:
        explicit Guard(std::atomic<bool>& lock) : lock_(lock) {
            while (lock_.exchange(true, std::memory_order_acquire)) {
                sched_yield();
            }
        }
        ~Guard() { lock_.store(false, std::memory_order_release); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        std::atomic<bool>& lock_;
    };
    static int class_of(std::size_t capacity) noexcept {
        if (capacity == largest_chunk_capacity) {
            return classes - 1;
        }
        for (int k = 0; k < classes - 1; ++k) {
            if (capacity == first_chunk_capacity << k) {
                return k;
            }
        }
        return -1;
    }
    std::atomic<bool> lock_{false};
    std::size_t bytes_ = 0;
    Kept* kept_[classes] = {};
};
constinit KeptChunks kept_chunks;

}  // namespace

CaptureBuffer::Chunk* CaptureBuffer::new_chunk(std::size_t capacity) {
    void* memory = kept_chunks.take(capacity);
    if (memory == nullptr) {
        memory = ::operator new(sizeof(Chunk) + capacity);
    }
    auto* chunk = new (memory) Chunk;
    chunk->capacity = capacity;
    return chunk;
}

CaptureBuffer::~CaptureBuffer() {
    Chunk* chunk = head_.load(std::memory_order_relaxed);
    while (chunk != nullptr) {
        Chunk* next = chunk->next.load(std::memory_order_relaxed);
        const std::size_t capacity = chunk->capacity;
        chunk->~Chunk();
        if (!kept_chunks.keep(chunk, capacity)) {
            ::operator delete(chunk);
        }
        chunk = next;
    }
}

void CaptureBuffer::abandon() {
    abandoned_any.store(true);
    abandoned_.store(true, std::memory_order_release);
}

bool CaptureBuffer::any_abandoned() {
    return abandoned_any.load();
}

void CaptureBuffer::WriterLock::lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
        while (held_.load(std::memory_order_relaxed)) {
            sched_yield();
        }
    }
}

void CaptureBuffer::append(std::string_view bytes) {
    if (abandoned()) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Most appends fit the last chunk: one copy and one published length.
    if (Chunk* chunk = tail_; chunk != nullptr && total_ + bytes.size() <= head_limit_) {
        const std::size_t used = chunk->length.load(std::memory_order_relaxed);
        if (bytes.size() <= chunk->capacity - used) {
            std::memcpy(chunk->bytes() + used, bytes.data(), bytes.size());
            chunk->length.store(used + bytes.size(), std::memory_order_release);
            total_ += bytes.size();
            return;
        }
    }
    append_locked(bytes);
}

void CaptureBuffer::append_locked(std::string_view bytes) {
    if (total_ + bytes.size() > head_limit_) {
        const std::size_t head_room = head_limit_ - total_;
        append_to_ring(bytes.substr(head_room));
        bytes = bytes.substr(0, head_room);
    }
    while (!bytes.empty()) {
        Chunk* chunk = tail_;
        std::size_t used = chunk != nullptr ? chunk->length.load(std::memory_order_relaxed) : 0;
        if (chunk == nullptr || used == chunk->capacity) {
            const std::size_t grown = chunk == nullptr
                                          ? first_chunk_capacity
                                          : std::min(largest_chunk_capacity, chunk->capacity * 2);
            chunk = new_chunk(std::max(grown, std::min(bytes.size(), largest_chunk_capacity)));
            used = 0;
        }
        const std::size_t count = std::min(bytes.size(), chunk->capacity - used);
        std::memcpy(chunk->bytes() + used, bytes.data(), count);
        chunk->length.store(used + count, std::memory_order_release);
        if (chunk != tail_) {
            // Linked in only now that it holds bytes, so readers never see an empty chunk.
            (tail_ != nullptr ? tail_->next : head_).store(chunk, std::memory_order_release);
            tail_ = chunk;
        }
        total_ += count;
        bytes.remove_prefix(count);
    }
}

// The ring keeps the newest ring_limit_ bytes; what falls out of it is counted as dropped.
void CaptureBuffer::append_to_ring(std::string_view bytes) {
    if (bytes.size() >= ring_limit_) {
        dropped_ += ring_.size() + bytes.size() - ring_limit_;
        ring_.assign(bytes.substr(bytes.size() - ring_limit_));
        ring_start_ = 0;
        return;
    }
    if (ring_.size() + bytes.size() <= ring_limit_) {
        ring_.append(bytes);
        return;
    }
    if (ring_.size() < ring_limit_) {
        // Fill it up; from then on bytes overwrite the oldest.
        const std::size_t room = ring_limit_ - ring_.size();
        ring_.append(bytes.substr(0, room));
        bytes.remove_prefix(room);
    }
    dropped_ += bytes.size();
    while (!bytes.empty()) {
        const std::size_t count = std::min(bytes.size(), ring_limit_ - ring_start_);
        ring_.replace(ring_start_, count, bytes.substr(0, count));
        ring_start_ = (ring_start_ + count) % ring_limit_;
        bytes.remove_prefix(count);
    }
}

std::string CaptureBuffer::contents() const {
    std::lock_guard lock(mutex_);
    std::string text;
    text.reserve(total_ + ring_.size() + (dropped_ != 0 ? 128 : 0));
    for_each_published_chunk(
        [&](const char* data, std::size_t length) { text.append(data, length); });
    if (dropped_ != 0) {
        text.append("\n[... " + std::to_string(dropped_) +
                    " bytes of output dropped here: the capture keeps the first " +
                    std::to_string(head_limit_) + " and the last " + std::to_string(ring_limit_) +
                    " bytes (KESTRO_TEST_CAPTURE_LIMIT) ...]\n");
    }
    text.append(ring_, ring_start_, std::string::npos);
    text.append(ring_, 0, ring_start_);
    return text;
}

}  // namespace kestro::runtime
