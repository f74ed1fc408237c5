// The log file of a run or a listing: created (mode 0666 less the umask) or truncated.
#pragma once

#include <string>
#include <string_view>

#include "runtime/io/io.hpp"

namespace kestro::runner {

class LogFile {
  public:
    static runtime::IoResult<LogFile> create(const std::string& path);
    LogFile(LogFile&& other) noexcept;
    LogFile& operator=(LogFile&& other) noexcept;
    ~LogFile();

    runtime::IoStatus write(std::string_view text);

  private:
    explicit LogFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kestro::runner
