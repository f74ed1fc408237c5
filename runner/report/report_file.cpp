#include "runner/report/report_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace kestro::runner {
namespace {

// ".{name}.{pid}-{n}.tmp" beside the report: hidden from globs that look for the reports, and
// distinct for every shard process that shares the folder.
std::string temporary_name(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld-%u-%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1), attempt);
    return folder + "." + name + suffix;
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
    for (unsigned attempt = 0;; ++attempt) {
        std::string temporary = temporary_name(wanted.path, attempt);
        // 0666: the process's file-creation mask decides the final permission bits.
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            return ReportFile(wanted.format, wanted.path, std::move(temporary), fd);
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
      fd_(std::exchange(other.fd_, -1)) {}

ReportFile& ReportFile::operator=(ReportFile&& other) noexcept {
    if (this != &other) {
        discard();
        format_ = other.format_;
        path_ = std::move(other.path_);
        temporary_path_ = std::exchange(other.temporary_path_, {});
        fd_ = std::exchange(other.fd_, -1);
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
    if (::rename(temporary_path_.c_str(), path_.c_str()) != 0) {
        return std::unexpected(runtime::os_error(errno));
    }
    temporary_path_.clear();
    return {};
}

std::expected<std::vector<ReportFile>, std::string> open_report_files(const RunOptions& options) {
    std::vector<ReportFile> files;
    files.reserve(options.report_files.size());
    for (const ReportFileSpec& wanted : options.report_files) {
        auto file = ReportFile::create(wanted);
        if (!file) {
            return std::unexpected(std::move(file.error()));
        }
        files.push_back(std::move(*file));
    }
    return files;
}

}  // namespace kestro::runner
