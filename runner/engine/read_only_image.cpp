#include "runner/engine/read_only_image.hpp"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace kestro::runner {
namespace {

struct Range {
    std::uintptr_t start;
    std::uintptr_t end;
};

// Below this a range saves a fork too little to pay for its copy.
constexpr std::uintptr_t smallest_moved = 64 * 1024;

// The part of each loaded object that the dynamic loader relocated and then made read-only,
// whole pages, as the loader protects it; told by the program headers, so nothing is read.
std::vector<Range> relocated_read_only_ranges() {
    std::vector<Range> ranges;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = info->dlpi_phdr[i];
                if (header.p_type != PT_GNU_RELRO) {
                    continue;
                }
                const std::uintptr_t from = (info->dlpi_addr + header.p_vaddr) & ~(page - 1);
                const std::uintptr_t to =
                    (info->dlpi_addr + header.p_vaddr + header.p_memsz) & ~(page - 1);
                if (to > from && to - from >= smallest_moved) {
                    static_cast<std::vector<Range>*>(data)->push_back({from, to});
                }
            }
            return 0;
        },
        &ranges);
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
    for (const Range& range : relocated_read_only_ranges()) {
        (void)move_to_file(range);
    }
}

}  // namespace kestro::runner
