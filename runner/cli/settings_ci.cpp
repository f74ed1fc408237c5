/*
 * Settings that a build system passes in environment variables are read through the given lookup
 * and put into a RunOptions. apply_ci_settings() is the way in for the whole set; it has to run
 * before temporary_directory(), which looks at the options first and then only at TMPDIR. Shard,
 * files and directory replace what the options held, whereas the filter is added and fail-fast can
 * only be switched on. A malformed value panics with a message instead of being returned as an
 * error.
 */
#include "runner/cli/settings_ci.hpp"

#include <limits>
#include <string>

#include "kestro/panic.hpp"
#include "runner/cli/option_numbers.hpp"
#include "runner/cli/option_text.hpp"
#include "runner/report/formatter_table.hpp"

namespace kestro::runner {
namespace {

// Makes a variable that is set but empty count as unset. The shard and fail-fast variables are
// looked up directly instead, so for them an empty value counts as set.
std::optional<std::string> non_empty(const EnvironmentLookup& environment, std::string_view name) {
    auto value = environment(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// Digits only: the build system writes plain numbers, so a sign is a mistake to point out.
std::size_t shard_number(std::string_view variable, const std::string& value) {
    const auto number = parse_number(value, std::numeric_limits<std::size_t>::max());
    if (!number || value.starts_with('+')) {
        runtime::panic(fill("{} is `{}`, should be a number.", variable, value));
    }
    return static_cast<std::size_t>(*number);
}

ShardSpec shard_pair(const EnvironmentLookup& environment, std::string_view total_name,
                     std::string_view index_name) {
    const auto total = environment(total_name);
    const auto index = environment(index_name);
    if (!total || !index) {
        // The variable that is present is named first: with only the total set, the message says
        // that the index is not.
        runtime::panic(fill("{} is set but {} is not; set both or neither.",
                            total ? total_name : index_name, total ? index_name : total_name));
    }
    ShardSpec shard;
    shard.total = shard_number(total_name, *total);
    // Zero is refused first: with a total of 0 the range test below would reject every index and
    // blame the wrong variable.
    if (shard.total == 0) {
        runtime::panic(fill("{} is `{}`, should be a positive integer.", total_name, *total));
    }
    shard.index = shard_number(index_name, *index);
    // Indexes count from 0, so a total of 3 allows 0, 1 and 2.
    if (shard.index >= shard.total) {
        runtime::panic(fill("{} is `{}`, should be less than {} (`{}`).", index_name, *index,
                            total_name, *total));
    }
    return shard;
}

// The entries of the list: each starts at the beginning or at a "," before a report-file
// format's name and ":".
std::vector<std::string_view> report_entries(std::string_view list) {
    // A path may hold commas, so a comma splits only when a report-file format's name and a colon
    // follow it. With NAME as such a format, `NAME:a,b.xml,NAME:c` gives `NAME:a,b.xml` and
    // `NAME:c`. An unknown name after a comma stays part of the path before it.
    const auto starts_entry = [](std::string_view rest) {
        for (const FormatEntry& format : format_table()) {
            if (format.report_file && rest.starts_with(format.name) &&
                rest.substr(format.name.size()).starts_with(':')) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    for (std::size_t comma = list.find(','); comma != std::string_view::npos;
         comma = list.find(',', comma + 1)) {
        if (starts_entry(list.substr(comma + 1))) {
            entries.push_back(list.substr(start, comma - start));
            start = comma + 1;
        }
    }
    // The last entry, or the whole list when nothing split it, goes in unchecked; the caller
    // refuses it if its format is unknown. The entries are views, so the list's text must outlive
    // them.
    entries.push_back(list.substr(start));
    return entries;
}

void add_report_file(std::vector<ReportFileSpec>& files, ReportFileSpec file) {
    for (const ReportFileSpec& known : files) {
        if (known.path != file.path) {
            continue;
        }
        if (known.format != file.format) {
            // Ordering the two names by rank gives the same message whichever entry came first.
            const bool known_first = report_file_rank(known.format) < report_file_rank(file.format);
            runtime::panic(fill("The report file `{}` is named for both {} and {}.", file.path,
                                format_entry(known_first ? known.format : file.format).name,
                                format_entry(known_first ? file.format : known.format).name));
        }
        // Same path and same format: the repeat is dropped. Paths are compared as text, so `./a`
        // and `a` count as two files.
        return;
    }
    files.push_back(std::move(file));
}

}  // namespace

std::optional<ShardSpec> shard_from_environment(const EnvironmentLookup& environment) {
    // Either of the Bazel variables is enough to choose that pair. The other pair is then not
    // looked at, even when this one is incomplete and panics.
    if (environment(env_bazel_total_shards) || environment(env_bazel_shard_index)) {
        return shard_pair(environment, env_bazel_total_shards, env_bazel_shard_index);
    }
    if (environment(env_total_shards) || environment(env_shard_index)) {
        return shard_pair(environment, env_total_shards, env_shard_index);
    }
    return std::nullopt;
}

std::string temporary_directory(const RunOptions& options, const EnvironmentLookup& environment) {
    if (options.temporary_directory) {
        return *options.temporary_directory;
    }
    if (auto tmpdir = non_empty(environment, "TMPDIR")) {
        return std::move(*tmpdir);
    }
    return "/tmp";
}

std::vector<ReportFileSpec> report_files_from_environment(const EnvironmentLookup& environment) {
    std::vector<ReportFileSpec> files;
    if (auto path = non_empty(environment, env_xml_output_file)) {
        // Goes in first, so a list entry with the same path is either dropped as a repeat or, in
        // another format, panics.
        files.push_back(ReportFileSpec{ReportFormat::Junit, std::move(*path)});
    }
    const auto list = non_empty(environment, env_report_files);
    if (!list) {
        return files;
    }
    for (const std::string_view entry : report_entries(*list)) {
        const auto colon = entry.find(':');
        const FormatEntry* format =
            colon == std::string_view::npos ? nullptr : report_file_format(entry.substr(0, colon));
        // An entry without a colon ends here as well. The next test relies on that, since npos + 1
        // wraps to 0.
        if (format == nullptr) {
            runtime::panic(fill("{} entry `{}` should be FORMAT:PATH, with FORMAT {}.",
                                env_report_files, entry, report_file_format_names("or")));
        }
        if (colon + 1 == entry.size()) {
            runtime::panic(fill("{} entry `{}` has no path.", env_report_files, entry));
        }
        add_report_file(files, ReportFileSpec{format->kind, std::string(entry.substr(colon + 1))});
    }
    return files;
}

void apply_ci_settings(RunOptions& options, const EnvironmentLookup& environment) {
    options.shard = shard_from_environment(environment);
    options.shard_status_file = non_empty(environment, env_shard_status_file);
    options.report_files = report_files_from_environment(environment);
    if (auto filter = non_empty(environment, env_bridge_filter)) {
        options.name_filters.push_back(std::move(*filter));
    }
    if (const auto fail_fast = environment(env_bridge_fail_fast)) {
        if (*fail_fast != "0" && *fail_fast != "1") {
            runtime::panic(fill("{} is `{}`, should be 0 or 1.", env_bridge_fail_fast, *fail_fast));
        }
        // `0` does not undo --fail-fast, and `1` works without -Z, as the flag's own check is not
        // involved.
        options.stop_on_first_failure = options.stop_on_first_failure || *fail_fast == "1";
    }
    options.premature_exit_file = non_empty(environment, env_premature_exit_file);
    options.temporary_directory = non_empty(environment, env_temporary_directory);
}

}  // namespace kestro::runner
