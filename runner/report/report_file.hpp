// A report file: a machine-readable document written besides the console report. It is written
// to a temporary file in the report's own folder (so that the rename never crosses file systems)
// and renamed into place once the document is whole, so a crash or a kill never leaves half a
// document under the report's name. A report file that is dropped before it was committed takes
// its temporary file with it.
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
};

// Every report file the options name, in order, or the message of the first that cannot be
// created ("cannot write the report file `{path}`: {error}").
std::expected<std::vector<ReportFile>, std::string> open_report_files(const RunOptions& options);

}  // namespace kestro::runner
