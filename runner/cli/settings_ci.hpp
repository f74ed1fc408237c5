// The settings a build system or CI service passes to a test executable: Bazel's test protocol
// (sharding, the JUnit file, the test filter, fail-fast, the premature-exit marker, the temporary
// directory) and the runner's own names for CI services that do not speak it. They are read once
// when a run or a listing starts, never for help; a malformed value panics on the calling thread
// with the message users see in the fatal-error report, like the other environment settings.
//
//   TEST_TOTAL_SHARDS, TEST_SHARD_INDEX      this process's shard (both or neither); they win over
//   KESTRO_TEST_TOTAL_SHARDS, KESTRO_TEST_SHARD_INDEX   the runner's own pair
//   TEST_SHARD_STATUS_FILE                   touched before the run, so Bazel sees the binary
//                                            shards
//   XML_OUTPUT_FILE                          a JUnit report file
//   KESTRO_TEST_REPORT                       FORMAT:PATH[,FORMAT:PATH...], FORMAT junit, json or html
//                                            (the report-file formats of formatter_table.hpp)
//   TESTBRIDGE_TEST_ONLY                     one more name filter
//   TESTBRIDGE_TEST_RUNNER_FAIL_FAST         "1": stop at the first failure ("0": do not)
//   TEST_PREMATURE_EXIT_FILE                 exists while the run is under way
//   TEST_TMPDIR                              the directory for the runner's temporary files
// An empty value of a path or list variable counts as unset.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/cli/options.hpp"

namespace kestro::runner {

inline constexpr std::string_view env_bazel_total_shards = "TEST_TOTAL_SHARDS";
inline constexpr std::string_view env_bazel_shard_index = "TEST_SHARD_INDEX";
inline constexpr std::string_view env_total_shards = "KESTRO_TEST_TOTAL_SHARDS";
inline constexpr std::string_view env_shard_index = "KESTRO_TEST_SHARD_INDEX";
inline constexpr std::string_view env_shard_status_file = "TEST_SHARD_STATUS_FILE";
inline constexpr std::string_view env_xml_output_file = "XML_OUTPUT_FILE";
inline constexpr std::string_view env_report_files = "KESTRO_TEST_REPORT";
inline constexpr std::string_view env_bridge_filter = "TESTBRIDGE_TEST_ONLY";
inline constexpr std::string_view env_bridge_fail_fast = "TESTBRIDGE_TEST_RUNNER_FAIL_FAST";
inline constexpr std::string_view env_premature_exit_file = "TEST_PREMATURE_EXIT_FILE";
inline constexpr std::string_view env_temporary_directory = "TEST_TMPDIR";

// Bazel's pair when either of its variables is set, else the runner's own pair, else nothing.
std::optional<ShardSpec> shard_from_environment(const EnvironmentLookup& environment);

// XML_OUTPUT_FILE first, then the entries of KESTRO_TEST_REPORT in their order. An entry starts
// at a "," that is followed by a report-file format's name and ":" ("junit:", "json:"), so a
// path may contain commas. A path named
// twice for one format counts once; named for two formats it is an error.
std::vector<ReportFileSpec> report_files_from_environment(const EnvironmentLookup& environment);

// Where the runner puts temporary files other than report files: TEST_TMPDIR as read into the
// options, else TMPDIR, else /tmp.
std::string temporary_directory(const RunOptions& options, const EnvironmentLookup& environment);

// Every setting above, into `options`. The filter is appended to the name filters, fail-fast
// sets stop_on_first_failure, as their command-line forms would.
void apply_ci_settings(RunOptions& options, const EnvironmentLookup& environment);

}  // namespace kestro::runner
