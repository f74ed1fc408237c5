/*
 * Finds a Chromium executable, builds its command line and runs it once to turn a local page into
 * its serialised document. Each load gets its own temporary profile folder, which also serves as
 * the browser's home and is removed once the process has ended. The caller passes in the
 * executable's path, normally the one the PATH search found, and learns of failures from the
 * returned page.
 */
#include "tests/support/browser.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "tests/support/subprocess.hpp"

namespace kestro::testing {

std::optional<std::string> find_chromium() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // For "/usr/bin:/bin" the first pass takes "/usr/bin" and leaves "/bin"; the second finds
        // no colon, takes "/bin" and leaves nothing, which ends the loop.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty()) {
            continue;
        }
        const std::string candidate = std::string(folder) + "/chromium";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<std::string> chromium_arguments(const std::string& profile) {
    std::vector<std::string> arguments{"--headless",
                                       "--disable-gpu",
                                       "--disable-quic",
                                       "--no-first-run",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--user-data-dir=" + profile};
    if (::geteuid() == 0) {
        arguments.push_back("--no-sandbox");
    }
    return arguments;
}

DumpedPage dump_dom(const std::string& chromium, const std::string& file,
                    const std::string& fragment) {
    // Must be a writable array: mkdtemp replaces the X's in place, and the returned pointer refers
    // to this same buffer.
    char profile_template[] = "/tmp/kestro-browser-XXXXXX";
    const char* profile = ::mkdtemp(profile_template);
    DumpedPage page;
    if (profile == nullptr) {
        page.messages = "cannot make a profile folder";
        return page;
    }
    ProcessSpec process;
    process.argv = {chromium};
    for (std::string& argument : chromium_arguments(profile)) {
        process.argv.push_back(std::move(argument));
    }
    // Tall enough that a table of a few hundred rows is drawn whole.
    process.argv.push_back("--window-size=1280,8000");
    process.argv.push_back("--dump-dom");
    process.argv.push_back("file://" + std::filesystem::absolute(file).string() +
                           (fragment.empty() ? "" : "#" + fragment));
    process.env = clean_environment();
    process.env.push_back(std::string("HOME=") + profile);
    const ProcessResult result = run_process(process);
    // The error_code overload reports a failed removal instead of throwing, so leftover files
    // can't cost the caller the page.
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    // A zero exit status is not enough: the closing tag must be there too, so empty or cut-off
    // output does not count as loaded.
    page.loaded = result.exit_status == 0 && result.out.find("</html>") != std::string::npos;
    page.dom = result.out;
    page.messages = result.err;
    return page;
}

}  // namespace kestro::testing
