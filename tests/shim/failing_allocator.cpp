// A preloaded allocator for fault-injection tests: it fails one chosen allocation, or every
// allocation from a chosen one on, made by a thread whose kernel name (15 bytes at most) is the
// one given. Everything else goes to the C library's allocator.
//
//   FAILING_ALLOCATOR_THREAD  the thread name to watch
//   FAILING_ALLOCATOR_NTH     n: the n-th allocation of such threads fails (counted from 1)
//   FAILING_ALLOCATOR_ONWARD  "1": every allocation from the n-th on fails
//   FAILING_ALLOCATOR_HIT     a file created when an allocation is refused (so a test knows when
//                             n has gone past the last allocation of the path)
//
// The C++ allocation functions of the standard library call malloc, so they fail too.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Read once; getenv allocates nothing.
struct Settings {
    const char* thread = nullptr;
    unsigned long nth = 0;
    bool onward = false;
};

Settings read_settings() {
    Settings settings;
    settings.thread = getenv("FAILING_ALLOCATOR_THREAD");
    if (const char* nth = getenv("FAILING_ALLOCATOR_NTH")) {
        settings.nth = strtoul(nth, nullptr, 10);
    }
    const char* onward = getenv("FAILING_ALLOCATOR_ONWARD");
    settings.onward = onward != nullptr && onward[0] == '1';
    return settings;
}

const Settings& settings() {
    static const Settings read = read_settings();
    return read;
}

std::atomic<unsigned long> watched_count{0};

bool on_watched_thread() {
    const char* wanted = settings().thread;
    if (wanted == nullptr) {
        return false;
    }
    char name[16] = {};
    if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0) {
        return false;
    }
    return strncmp(name, wanted, 15) == 0;
}

// Only system calls: the allocator itself is what failed.
void note_hit() {
    if (const char* path = getenv("FAILING_ALLOCATOR_HIT")) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Counts an allocation of a watched thread and says whether it is to fail.
bool refuse() {
    if (!on_watched_thread()) {
        return false;
    }
    const unsigned long n = watched_count.fetch_add(1) + 1;
    const Settings& s = settings();
    if (s.nth == 0 || (s.onward ? n < s.nth : n != s.nth)) {
        return false;
    }
    if (n == s.nth) {
        note_hit();
    }
    errno = ENOMEM;
    return true;
}

__attribute__((constructor)) void start() {
    (void)settings();
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    return refuse() ? nullptr : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    return refuse() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    return refuse() ? nullptr : __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    return refuse() ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return refuse() ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    if (refuse()) {
        return ENOMEM;
    }
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *result = pointer;
    return 0;
}

}  // extern "C"
