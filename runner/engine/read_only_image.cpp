#include "runner/engine/read_only_image.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace kestro::runner {
namespace {

struct Range {
    unsigned long start;
    unsigned long end;
};

// Read-only private file mappings with anonymous (written) pages, from /proc/self/smaps.
std::vector<Range> written_read_only_ranges() {
    std::vector<Range> ranges;
    FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (smaps == nullptr) {
        return ranges;
    }
    char line[512];
    Range current{0, 0};
    bool candidate = false;
    while (std::fgets(line, sizeof line, smaps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        unsigned inode = 0;
        if (std::sscanf(line, "%lx-%lx %4s %*x %*s %u", &start, &end, permissions, &inode) == 4) {
            current = {start, end};
            candidate = inode != 0 && std::strcmp(permissions, "r--p") == 0;
            continue;
        }
        unsigned long anonymous_kb = 0;
        if (candidate && std::sscanf(line, "Anonymous: %lu kB", &anonymous_kb) == 1 &&
            anonymous_kb > 0) {
            ranges.push_back(current);
            candidate = false;
        }
    }
    std::fclose(smaps);
    return ranges;
}

bool move_to_file(const Range& range) {
    const std::size_t size = range.end - range.start;
    void* const at = reinterpret_cast<void*>(range.start);
    const int file = memfd_create("kestro-read-only", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) {
        return false;
    }
    bool moved = false;
    const char* bytes = static_cast<const char*>(at);
    std::size_t written = 0;
    while (written < size) {
        // The kernel reads the bytes: a sanitizer's check of the range would take the redzones
        // between globals for overflows.
        const auto n = syscall(SYS_write, file, bytes + written, size - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Sealed, so that no one changes the bytes the children share; a private mapping, so that
    // a test that makes its copy writable writes only its own pages.
    if (written == size &&
        fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
        moved = mmap(at, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, file, 0) == at;
    }
    close(file);
    return moved;
}

}  // namespace

void move_written_read_only_data_to_files() {
    for (const Range& range : written_read_only_ranges()) {
        (void)move_to_file(range);
    }
}

}  // namespace kestro::runner
