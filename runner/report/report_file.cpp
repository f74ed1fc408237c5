#include "runner/report/report_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "runner/report/formatter_table.hpp"
#include "runtime/process/end_hooks.hpp"

namespace kestro::runner {
namespace {

// ".{name}.{pid}-{n}.tmp" beside the report: hidden from globs that look for the reports, and
// distinct for every shard process that shares the folder. The name is shortened when the whole
// would pass the longest file name a folder takes.
std::string temporary_name(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld-%u-%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1), attempt);
    const std::size_t room = NAME_MAX - 1 - std::strlen(suffix);
    if (name.size() > room) {
        name.resize(room);
    }
    return folder + "." + name + suffix;
}

// The temporary files not yet committed, for the endings that skip every destructor (an exit
// refused during a run, a crash, a refused start): an end hook removes them. Fixed slots in
// static storage, which a signal handler can read. Constant-initialised: set up at start-up,
// the flags 4 KiB apart would touch 16 pages of a run that writes no report file.
struct PendingSlot {
    std::atomic<bool> claimed{false};
    std::atomic<bool> set{false};  // `path` holds a name to remove
    char path[PATH_MAX];
};
constinit std::array<PendingSlot, 16> pending{};
// The process whose files they are: a copy made by a test's fork() that ends leaves them alone.
std::atomic<pid_t> pending_owner{0};

void remove_pending() noexcept {
    if (pending_owner.load(std::memory_order_acquire) != ::getpid()) {
        return;
    }
    for (PendingSlot& slot : pending) {
        if (slot.set.load(std::memory_order_acquire)) {
            ::unlink(slot.path);
        }
    }
}

// Returns the slot, or -1 when none is free (that file is then only removed by its destructor).
int add_pending(const std::string& path) {
    static std::once_flag hooked;
    pending_owner.store(::getpid(), std::memory_order_release);
    std::call_once(hooked, [] { runtime::add_end_hook(&remove_pending); });
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        bool expected = false;
        if (pending[i].claimed.compare_exchange_strong(expected, true)) {
            std::memcpy(pending[i].path, path.c_str(), path.size() + 1);
            pending[i].set.store(true, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void drop_pending(int slot) {
    if (slot >= 0) {
        PendingSlot& dropped = pending[static_cast<std::size_t>(slot)];
        dropped.set.store(false, std::memory_order_release);
        dropped.claimed.store(false, std::memory_order_release);
    }
}

// The file a report path names, to tell when two paths name the same one: its device and inode
// when it exists, else its resolved folder and its name.
std::string file_identity(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        return std::to_string(existing.st_dev) + ":" + std::to_string(existing.st_ino);
    }
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string identity = std::string(resolved) + "/" + path.substr(slash + 1);
    std::free(resolved);
    return identity;
}

// A path to write in place rather than through a rename: something that exists and is not a
// regular file (a device, a FIFO, /dev/stdout), or a link that leads nowhere yet. A rename
// would replace it by a plain file.
bool written_in_place(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        return false;
    }
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        return S_ISLNK(named.st_mode);
    }
    return !S_ISREG(target.st_mode);
}

// The file a link to a regular file leads to: the rename goes there, and the link stays.
std::string through_links(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISLNK(named.st_mode)) {
        return path;
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

}  // namespace

std::expected<ReportFile, std::string> ReportFile::create(const ReportFileSpec& wanted) {
    const auto refused = [&](int error) {
        return std::unexpected("cannot write the report file `" + wanted.path +
                               "`: " + runtime::describe(runtime::os_error(error)));
    };
    // A folder in the report's place would only fail the rename at the end of the run.
    struct stat existing {};
    if (wanted.path.ends_with('/') ||
        (::stat(wanted.path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))) {
        return refused(EISDIR);
    }
    if (written_in_place(wanted.path)) {
        // A FIFO without a reader is refused rather than waited for.
        const int fd = ::open(wanted.path.c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        if (fd < 0) {
            return refused(errno);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return ReportFile(wanted.format, wanted.path, {}, fd);
    }
    const std::string target = through_links(wanted.path);
    for (unsigned attempt = 0;; ++attempt) {
        std::string temporary = temporary_name(target, attempt);
        // 0666: the process's file-creation mask decides the final permission bits.
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            ReportFile file(wanted.format, target, std::move(temporary), fd);
            file.pending_slot_ = add_pending(file.temporary_path_);
            return file;
        }
        if (errno != EEXIST && errno != EINTR) {
            return refused(errno);
        }
    }
}

ReportFile::ReportFile(ReportFormat format, std::string path, std::string temporary_path, int fd)
    : format_(format),
      path_(std::move(path)),
      temporary_path_(std::move(temporary_path)),
      fd_(fd) {}

ReportFile::ReportFile(ReportFile&& other) noexcept
    : format_(other.format_),
      path_(std::move(other.path_)),
      temporary_path_(std::exchange(other.temporary_path_, {})),
      fd_(std::exchange(other.fd_, -1)),
      pending_slot_(std::exchange(other.pending_slot_, -1)) {}

ReportFile& ReportFile::operator=(ReportFile&& other) noexcept {
    if (this != &other) {
        discard();
        format_ = other.format_;
        path_ = std::move(other.path_);
        temporary_path_ = std::exchange(other.temporary_path_, {});
        fd_ = std::exchange(other.fd_, -1);
        pending_slot_ = std::exchange(other.pending_slot_, -1);
    }
    return *this;
}

ReportFile::~ReportFile() {
    discard();
}

void ReportFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_path_.empty()) {
        ::unlink(temporary_path_.c_str());
        temporary_path_.clear();
    }
    drop_pending(std::exchange(pending_slot_, -1));
}

ConsoleOutput ReportFile::output() {
    const int fd = fd_;
    return ConsoleOutput::to_writer(
        [fd](std::string_view text) { return runtime::write_all(fd, text); }, std::nullopt);
}

runtime::IoStatus ReportFile::commit() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        return std::unexpected(runtime::os_error(errno));
    }
    if (temporary_path_.empty()) {
        return {};  // written in place
    }
    if (::rename(temporary_path_.c_str(), path_.c_str()) != 0) {
        return std::unexpected(runtime::os_error(errno));
    }
    temporary_path_.clear();
    drop_pending(std::exchange(pending_slot_, -1));
    return {};
}

std::expected<std::vector<ReportFile>, std::string> open_report_files(const RunOptions& options) {
    std::vector<ReportFile> files;
    files.reserve(options.report_files.size());
    // Two formats in one file would leave one of them; the same format twice is written once.
    std::vector<std::pair<std::string, const ReportFileSpec*>> seen;
    for (const ReportFileSpec& wanted : options.report_files) {
        const std::string identity = file_identity(wanted.path);
        const auto twin = std::find_if(seen.begin(), seen.end(),
                                       [&](const auto& entry) { return entry.first == identity; });
        if (twin != seen.end()) {
            if (twin->second->format == wanted.format) {
                continue;
            }
            return std::unexpected(
                "the report files `" + twin->second->path + "` (" +
                std::string(format_entry(twin->second->format).name) + ") and `" + wanted.path +
                "` (" + std::string(format_entry(wanted.format).name) + ") are the same file");
        }
        seen.emplace_back(identity, &wanted);
        auto file = ReportFile::create(wanted);
        if (!file) {
            return std::unexpected(std::move(file.error()));
        }
        files.push_back(std::move(*file));
    }
    return files;
}

}  // namespace kestro::runner
