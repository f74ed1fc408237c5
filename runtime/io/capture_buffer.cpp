#include "runtime/io/capture_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace kestro::runtime {

namespace {

// Chunks start small (most tests print little) and double up to a bound, so that a flood costs
// few allocations and at most one partly used chunk.
constexpr std::size_t first_chunk_capacity = 4096 - 64;
constexpr std::size_t largest_chunk_capacity = 1024 * 1024;

}  // namespace

CaptureBuffer::Chunk* CaptureBuffer::new_chunk(std::size_t capacity) {
    void* memory = ::operator new(sizeof(Chunk) + capacity);
    auto* chunk = new (memory) Chunk;
    chunk->capacity = capacity;
    return chunk;
}

CaptureBuffer::~CaptureBuffer() {
    Chunk* chunk = head_.load(std::memory_order_relaxed);
    while (chunk != nullptr) {
        Chunk* next = chunk->next.load(std::memory_order_relaxed);
        chunk->~Chunk();
        ::operator delete(chunk);
        chunk = next;
    }
}

void CaptureBuffer::append(std::string_view bytes) {
    if (abandoned()) {
        return;
    }
    std::lock_guard lock(mutex_);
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

std::string CaptureBuffer::contents() const {
    std::lock_guard lock(mutex_);
    std::string text;
    text.reserve(total_);
    for_each_published_chunk(
        [&](const char* data, std::size_t length) { text.append(data, length); });
    return text;
}

}  // namespace kestro::runtime
