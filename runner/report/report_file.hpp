// A report file: a machine-readable document written besides the console report. It is written
// to a temporary file in the report's own folder (so that the rename never crosses file systems)
// and renamed into place once the document is whole, so a crash or a kill never leaves half a
// document under the report's name. A report file that is dropped before it was committed takes
// its temporary file with it, and so does every ending of the process it cannot see coming
// (a refused start, an exit() refused during the run, a crash that crash_files.hpp could not
// finish it for). What exists at the report's
// path and is no regular file (a device, a FIFO, /dev/stdout) is written in place, and a link to
// a regular file keeps leading there: the rename replaces the file it leads to.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "runner/cli/options.hpp"
#include "runner/report/console.hpp"
#include "runtime/io/io.hpp"

namespace kestro::runner {

class ReportFile {
  public:
    // Creates the temporary file (mode 0666 less the umask); the error says which file failed.
    static std::expected<ReportFile, std::string> create(const ReportFileSpec& wanted);
    ReportFile(ReportFile&& other) noexcept;
    ReportFile& operator=(ReportFile&& other) noexcept;
    ~ReportFile();

    ReportFormat format() const { return format_; }
    const std::string& path() const { return path_; }
    // For the crash path: the descriptor written, and the temporary name (empty when the file
    // is written in place).
    int descriptor() const { return fd_; }
    const std::string& temporary_path() const { return temporary_path_; }
    // An unstyled channel into the temporary file; valid while this object lives.
    ConsoleOutput output();
    // Closes the temporary file and renames it to the report's name.
    runtime::IoStatus commit();

  private:
    ReportFile(ReportFormat format, std::string path, std::string temporary_path, int fd);
    void discard();

    ReportFormat format_;
    std::string path_;
    std::string temporary_path_;
    int fd_ = -1;
    int pending_slot_ = -1;  // of the temporary file, for the endings that skip destructors
};

// Every report file the options name, in order, or the message of the first that cannot be
// created ("cannot write the report file `{path}`: {error}"), or of two formats asked of one
// file ("the report files `{path}` ({format}) and `{path}` ({format}) are the same file"; the
// same format asked twice of one file is written once).
std::expected<std::vector<ReportFile>, std::string> open_report_files(const RunOptions& options);

}  // namespace kestro::runner
