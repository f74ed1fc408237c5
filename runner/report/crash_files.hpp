// The report files of a run that crashes in this process. While a run with report files is
// under way, a fatal signal (crash_hook.hpp) finishes each file that is not being finished
// already: its formatter's CrashDocument writes what the document still lacks, from what it
// kept as each test case ended, and the temporary file is renamed to the report's name (a file
// written in place is only written). The process then ends by the signal as it would have.
//
// The driver changes what the crash path reads only inside a CrashSection, one per run event:
// the crash path waits for a section to end (a second at most, then the files are lost as they
// would be without it), and a section does not start while the files are being written.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/engine/outcome.hpp"
#include "runner/formats/crash_text.hpp"
#include "runtime/io/capture_buffer.hpp"

namespace kestro::runner {

class ReportFile;
struct RunTally;

struct CrashRunningTest {
    std::size_t id;
    std::string name;
    RunClock::time_point started;
};

// What the crash path hands each document.
struct CrashScene {
    std::string_view text;                      // the crash's description (crash_hook.hpp)
    const runtime::CaptureBuffer* capture;      // the crashing test's output, if any
    std::span<const CrashRunningTest> running;  // started and not ended, in start order
    std::size_t crashing;                       // the index of the crashing one, or npos
    const RunTally& tally;                      // the results reported so far
    RunClock::time_point now;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

// The failure message of scene.running[index]: the crash text for the crashing test; for the
// others "the run crashed while this test was running", followed by ": " and the crash text
// when no running test is known to have crashed.
void add_crash_message(CrashOut& out, const CrashScene& scene, std::size_t index,
                       CrashEscape escape);
// Whether scene.running[index] has output to show: the crashing test's capture, when not empty.
bool shows_crash_output(const CrashScene& scene, std::size_t index);

// Offered by the formats that may be report files.
class CrashDocument {
  public:
    // Writes what the document lacks after what the formatter has written into its file, for a
    // run that ends with `scene`. Runs in a signal handler: reads what the formatter kept (no
    // section is open), allocates nothing, writes only through `out`.
    virtual void write_crash(CrashOut& out, const CrashScene& scene) const noexcept = 0;

  protected:
    ~CrashDocument() = default;
};

// Holds off the crash path while the driver changes what it reads.
class CrashSection {
  public:
    CrashSection();
    ~CrashSection();
    CrashSection(const CrashSection&) = delete;
    CrashSection& operator=(const CrashSection&) = delete;
};

// Arms the crash path for these files while alive; the files, documents and tally must outlive
// it. Called on the driver's thread.
class CrashFiles {
  public:
    CrashFiles(std::span<ReportFile> files, std::vector<const CrashDocument*> documents,
               const RunTally& tally);
    ~CrashFiles();
    CrashFiles(const CrashFiles&) = delete;
    CrashFiles& operator=(const CrashFiles&) = delete;

    // Inside a section, with each event as the formatters get it.
    void on_event(const RunEvent& event);
    // Before a file's document is finished by its formatter: the crash path leaves it alone.
    void finishing(std::size_t file_index);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace kestro::runner
