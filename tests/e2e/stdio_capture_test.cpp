// stdio output of test cases (printf, puts, fputs, fwrite, putchar, fprintf on stdout and
// stderr) is captured like iostream output: in order with it, per test case also when many run
// at once, and inside every report format, whose documents stay valid.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/run_output.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

// What write_through_stdio in the crash fixture writes, in order.
const std::string stdio_lines =
    "printf 1\ncout\nputs\nfputs\nfwrite\nc\nfprintf stderr <&>\nprint\n";

const std::string every_call_report =
    "\nthread 'stdio::every_call' (N) panicked at tests/fault/crash_fixture.cpp:L:C:\n"
    "after stdio\n"
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n";

TEST(StdioCapture, LandsInTheTestsOutputInOrderWithIostreamsAndSpawnedThreads) {
    const ProcessResult r =
        run_executable("crash_fixture", {"--test-threads", "1", "stdio::every_call",
                                         "stdio::from_a_spawned_thread", "stdio::raw_descriptor"});
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize(r.out),
              "\n"
              "running 3 tests\n"
              "test stdio::every_call ... FAILED\n"
              "test stdio::from_a_spawned_thread ... FAILED\n"
              // Bytes written with write(2) are not captured.
              "test stdio::raw_descriptor_is_not_captured ... raw descriptor\n"
              "ok\n"
              "\n"
              "failures:\n"
              "\n"
              "---- stdio::every_call stdout ----\n" +
                  stdio_lines + every_call_report +
                  "\n"
                  "---- stdio::from_a_spawned_thread stdout ----\n"
                  "before the thread\n" +
                  stdio_lines +
                  "after the thread\n"
                  "\n"
                  "thread 'stdio::from_a_spawned_thread' (N) panicked at "
                  "tests/fault/crash_fixture.cpp:L:C:\n"
                  "after stdio\n"
                  "\n"
                  "\n"
                  "failures:\n"
                  "    stdio::every_call\n"
                  "    stdio::from_a_spawned_thread\n"
                  "\n"
                  "test result: FAILED. 1 passed; 2 failed; 0 ignored; 0 measured; 28 filtered "
                  "out; finished in 0.00s\n"
                  "\n");
}

// Sixteen tests on eight threads, each writing 200 lines that name its thread, alternately
// through printf and std::cout: each test's block holds exactly its own lines, in order.
TEST(StdioCapture, ManyTestsPrintingAtOnceKeepTheirOwnLines) {
    const ProcessResult r =
        run_executable("crash_fixture", {"--test-threads", "8", "--show-output", "stdio::many::"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    std::size_t expected_size = 0;
    for (int t = 0; t < 16; ++t) {
        const std::string name =
            std::string("stdio::many::") + (t < 10 ? "0" : "") + std::to_string(t);
        std::string block = "---- " + name + " stdout ----\n";
        for (int i = 0; i < 200; ++i) {
            block += name + " line " + std::to_string(i) + "\n";
        }
        block += "\n";
        EXPECT_NE(r.out.find(block), std::string::npos) << name;
        expected_size += block.size();
    }
    // Nothing else reached the report: the blocks and the report's own lines only.
    const std::size_t successes = r.out.find("\nsuccesses:\n\n");
    const std::size_t end = r.out.find("\nsuccesses:\n", successes + 1);
    ASSERT_NE(successes, std::string::npos) << r.out;
    ASSERT_NE(end, std::string::npos) << r.out;
    EXPECT_EQ(end - (successes + 13), expected_size);
}

ProcessResult run_format(const std::string& format) {
    return run_executable(
        "crash_fixture",
        {"-Z", "unstable-options", "--format", format, "--exact", "stdio::every_call"},
        {"KESTRO_UNSTABLE_OPTIONS=1"});
}

TEST(StdioCapture, JsonLinesHoldTheOutputAndStayOneObjectEach) {
    const ProcessResult r = run_format("json");
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize(r.out),
              "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
              "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"stdio::every_call\" }\n"
              "{ \"type\": \"test\", \"name\": \"stdio::every_call\", \"event\": \"failed\", "
              "\"stdout\": \"printf 1\\ncout\\nputs\\nfputs\\nfwrite\\nc\\nfprintf stderr "
              "<&>\\nprint\\n\\nthread 'stdio::every_call' (N) panicked at "
              "tests/fault/crash_fixture.cpp:L:C:\\nafter stdio\\nnote: run with "
              "`KESTRO_BACKTRACE=1` environment variable to display a backtrace\\n\" }\n"
              "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 1, "
              "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 30, \"exec_time\": T }\n");
    const ProcessResult types = run_tool({"/usr/bin/jq", "-c", "type"}, r.out);
    EXPECT_EQ(types.exit_status, 0) << types.err;
    EXPECT_EQ(types.out, "\"object\"\n\"object\"\n\"object\"\n\"object\"\n");
}

TEST(StdioCapture, JunitDocumentHoldsTheOutputAndNothingFollowsIt) {
    const ProcessResult r = run_format("junit");
    EXPECT_EQ(r.exit_status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize(r.out),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
              "package=\"test\" id=\"0\" errors=\"0\" failures=\"1\" tests=\"1\" skipped=\"0\" "
              "><testcase classname=\"stdio\" name=\"every_call\" time=\"0\"><failure "
              "type=\"assert\"/><system-out><![CDATA[printf 1]]>&#xA;<![CDATA[cout]]>&#xA;"
              "<![CDATA[puts]]>&#xA;<![CDATA[fputs]]>&#xA;<![CDATA[fwrite]]>&#xA;<![CDATA[c]]>"
              "&#xA;<![CDATA[fprintf stderr <&>]]>&#xA;<![CDATA[print]]>&#xA;&#xA;<![CDATA["
              "thread 'stdio::every_call' (N) panicked at tests/fault/crash_fixture.cpp:L:C:]]>"
              "&#xA;<![CDATA[after stdio]]>&#xA;<![CDATA[note: run with `KESTRO_BACKTRACE=1` "
              "environment variable to display a backtrace]]>&#xA;<![CDATA[]]></system-out>"
              "</testcase><system-out/><system-err/></testsuite></testsuites>\n");
    const ProcessResult lint = run_tool({"/usr/bin/xmllint", "--noout", "-"}, r.out);
    EXPECT_EQ(lint.exit_status, 0) << lint.err;
    EXPECT_EQ(lint.err, "");
}

}  // namespace
}  // namespace kestro::testing
