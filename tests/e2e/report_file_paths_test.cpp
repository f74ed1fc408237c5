// What stands at a report file's path, and what is left beside it: special files and links are
// written through, never replaced; one file is never asked for two formats; the longest valid
// name is taken; and no temporary file outlives a run, however it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/protocol_support.hpp"

namespace kestro::testing {
namespace {

const std::vector<std::string> passes{"--exact", "passes"};

// A link to standard output, a FIFO with a reader, a character device: each is still what it
// was after the run, and the document went where it leads.
TEST(ReportFilePaths, SpecialFilesAreWrittenThroughNotReplaced) {
    const std::filesystem::path folder = fresh_folder();
    // Standard output, reached through a link as /dev/stdout is.
    const std::filesystem::path out = folder / "out.xml";
    std::filesystem::create_symlink("/dev/stdout", out);
    const ProcessResult to_stdout =
        run_executable("ending_fixture", passes, {"XML_OUTPUT_FILE=" + out.string()});
    EXPECT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
    EXPECT_NE(to_stdout.out.find("<testcase classname=\"lib\" name=\"passes\""), std::string::npos)
        << to_stdout.out;
    EXPECT_TRUE(std::filesystem::is_symlink(out));

    // A link to a regular file: the file gets the document, the link stays a link.
    const std::filesystem::path real = folder / "real.json";
    const std::filesystem::path link = folder / "link.json";
    std::ofstream(real) << "old";
    std::filesystem::create_symlink("real.json", link);
    const ProcessResult through_link =
        run_executable("ending_fixture", passes, {"KESTRO_TEST_REPORT=json:" + link.string()});
    EXPECT_EQ(through_link.exit_status, 0) << through_link.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(read_file(real).find("\"passed\": 1"), std::string::npos) << read_file(real);

    // A FIFO whose reader is this test (open before the run, which refuses one without): the
    // document, far smaller than the FIFO's buffer, comes through it.
    const std::filesystem::path fifo = folder / "fifo.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ProcessResult into_fifo =
        run_executable("ending_fixture", passes, {"XML_OUTPUT_FILE=" + fifo.string()});
    std::string document(64 * 1024, '\0');
    const ssize_t got = ::read(reader, document.data(), document.size());
    ::close(reader);
    document.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(into_fifo.exit_status, 0) << into_fifo.err;
    EXPECT_NE(document.find("</testsuites>"), std::string::npos) << document;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    // Nothing temporary is left beside them.
    EXPECT_EQ(folder_entries(folder),
              (std::vector<std::string>{"fifo.xml", "link.json", "out.xml", "real.json"}));
}

// A device node made here (root only), so that no device of the machine is at stake.
TEST(ReportFilePaths, DeviceStaysADevice) {
    const std::filesystem::path folder = fresh_folder();
    const std::filesystem::path null = folder / "null";
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here (not root?)";
    }
    const ProcessResult r =
        run_executable("ending_fixture", passes, {"KESTRO_TEST_REPORT=junit:" + null.string()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_character_file(null));
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"null"});
}

TEST(ReportFilePaths, FifoWithoutReaderIsRefused) {
    const std::filesystem::path folder = fresh_folder();
    const std::filesystem::path fifo = folder / "fifo.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ProcessResult r =
        run_executable("ending_fixture", passes, {"XML_OUTPUT_FILE=" + fifo.string()});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: cannot write the report file `" + fifo.string() +
                         "`: other error: No such device or address (os error 6)\n");
}

// Spelled differently, one file: refused before any test; the same format twice is one file.
TEST(ReportFilePaths, OneFileForTwoFormatsIsRefused) {
    const std::filesystem::path folder = fresh_folder();
    const ProcessSpec base = executable_spec("ending_fixture", passes);
    const struct {
        std::vector<std::string> env;
        std::string error;  // empty: the run goes ahead
    } cases[] = {
        {{"XML_OUTPUT_FILE=r.xml", "KESTRO_TEST_REPORT=json:./r.xml"},
         "error: the report files `r.xml` (junit) and `./r.xml` (json) are the same file\n"},
        {{"KESTRO_TEST_REPORT=junit:a.xml,json:sub/../a.xml"},
         "error: the report files `a.xml` (junit) and `sub/../a.xml` (json) are the same file\n"},
        {{"KESTRO_TEST_REPORT=json:r.json,html:sub/../r.json"},
         "error: the report files `r.json` (json) and `sub/../r.json` (html) are the same file\n"},
        {{"XML_OUTPUT_FILE=r.xml", "KESTRO_TEST_REPORT=junit:./r.xml"}, ""},
    };
    std::filesystem::create_directory(folder / "sub");
    for (const auto& c : cases) {
        ProcessSpec run = base;
        run.env.insert(run.env.end(), c.env.begin(), c.env.end());
        run.cwd = folder.string();
        const ProcessResult r = run_process(run);
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.exit_status, c.error.empty() ? 0 : 101);
        EXPECT_EQ(folder_entries(folder), c.error.empty()
                                              ? (std::vector<std::string>{"r.xml", "sub"})
                                              : std::vector<std::string>{"sub"});
    }
}

// 250 bytes is a valid name; the temporary file beside it must fit as well.
TEST(ReportFilePaths, LongestNamesAreTaken) {
    const std::filesystem::path folder = fresh_folder();
    const std::string name = std::string(246, 'n') + ".xml";
    const ProcessResult r =
        run_executable("ending_fixture", passes, {"XML_OUTPUT_FILE=" + (folder / name).string()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{name});
}

// Endings that skip every destructor: a refused start after the files were opened, an exit() in
// a test, a crash. No temporary file is left; the reports are there only when a crash finished
// them.
TEST(ReportFilePaths, NoTemporaryFileOutlivesAnEnding) {
    const std::vector<std::string> none;
    const std::vector<std::string> finished{"r.json", "r.xml"};
    const struct {
        const char* label;
        const char* executable;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const std::vector<std::string>& left;
    } cases[] = {
        {"premature-exit file in a missing folder",
         "ending_fixture",
         passes,
         {"TEST_PREMATURE_EXIT_FILE=/nonexistent/folder/file"},
         none},
        {"global set-up that throws", "toolkit_fixture", {}, {"TOOLKIT_FAIL=set-up"}, none},
        {"exit() in a test", "crash_fixture", {"--exact", "exits::zero"}, {}, none},
        {"a segfault", "crash_fixture", {"--exact", "crash::null_dereference"}, {}, finished},
        {"an abort", "crash_fixture", {"--exact", "crash::abort"}, {}, finished},
        {"a panic that cannot unwind",
         "crash_fixture",
         {"--exact", "crash::panic_through_noexcept"},
         {},
         finished},
    };
    for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer takes SIGSEGV for its own report, which ends the process.
        if (std::string_view(c.label) == "a segfault") {
            continue;
        }
#endif
        const std::filesystem::path folder = fresh_folder();
        std::vector<std::string> env = c.env;
        env.push_back("XML_OUTPUT_FILE=" + (folder / "r.xml").string());
        env.push_back("KESTRO_TEST_REPORT=json:" + (folder / "r.json").string());
        const ProcessResult r = run_executable(c.executable, c.args, env);
        EXPECT_NE(r.exit_status, 0) << c.label;
        EXPECT_EQ(folder_entries(folder), c.left) << c.label;
    }
}

}  // namespace
}  // namespace kestro::testing
