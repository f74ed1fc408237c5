// The fork server's relocated read-only data, moved onto a sealed memory file: same bytes at the
// same addresses, the pages now file-backed, and a copy that a process makes writable stays its
// own. Run in a child process, since the move changes the process it runs in.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "runner/engine/read_only_image.hpp"

namespace {

// Pointers, so that relocation writes them: read-only data with written pages, and more of it
// than the least the move takes (64 KiB).
const char* const relocated_table[10'000] = {"first", "second", "third"};

// Read through a volatile pointer: the compiler may not fold the constant table's entries.
const char* entry(int i) {
    const char* const volatile* table = relocated_table;
    return table[i];
}

// The /proc/self/maps line of the mapping that holds `address`.
std::string mapping_of(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    FILE* maps = std::fopen("/proc/self/maps", "re");
    char line[512];
    std::string found;
    while (maps != nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        if (std::sscanf(line, "%lx-%lx", &start, &end) == 2 && start <= at && at < end) {
            found = line;
        }
    }
    if (maps != nullptr) {
        std::fclose(maps);
    }
    return found;
}

// What the child found, by exit status.
enum Found { as_expected, bytes_changed, not_moved, write_leaked, child_failed };

int check_in_child() {
    kestro::runner::move_written_read_only_data_to_files();
    if (std::strcmp(entry(0), "first") != 0 || std::strcmp(entry(2), "third") != 0) {
        return bytes_changed;
    }
    if (mapping_of(relocated_table).find("memfd:") == std::string::npos) {
        return not_moved;
    }
    // A process (a test) that makes its copy writable and writes it changes only its own.
    const pid_t writer = fork();
    if (writer == 0) {
        const long page = sysconf(_SC_PAGESIZE);
        void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(relocated_table) &
                                              ~static_cast<std::uintptr_t>(page - 1));
        if (mprotect(start, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE) != 0) {
            _exit(1);
        }
        const char* volatile* writable = const_cast<const char* volatile*>(relocated_table);
        writable[1] = "written";
        _exit(std::strcmp(entry(1), "written") == 0 ? 0 : 1);
    }
    int status = 0;
    if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return child_failed;
    }
    return std::strcmp(entry(1), "second") == 0 ? as_expected : write_leaked;
}

TEST(ReadOnlyImage, MovedDataKeepsItsBytesAndStaysPrivate) {
    if (mapping_of(relocated_table).find("r--p") == std::string::npos) {
        GTEST_SKIP() << "this build keeps the table in writable data (no read-only relocations)";
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(check_in_child());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const char* const found[] = {"as expected", "bytes changed", "not moved to a file",
                                 "a process's write reached the others", "the writer failed"};
    EXPECT_STREQ(found[WEXITSTATUS(status) < 5 ? WEXITSTATUS(status) : 4], "as expected");
}

}  // namespace
