// A headless browser for the tests of the HTML report: Debian's chromium, found on PATH, loads a
// page from a file and gives back its document as the page's script left it (--dump-dom).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestro::testing {

// The chromium executable on PATH, if there is one.
std::optional<std::string> find_chromium();

// The browser's options for a load nobody watches: headless, no network of its own (no updates,
// sync or background requests), a fresh profile in `profile`, and --no-sandbox only when running
// as root, where the browser refuses to start with its sandbox.
std::vector<std::string> chromium_arguments(const std::string& profile);

// The document of `file` (with `fragment`, e.g. "outcome=1", after a '#') once its script ran, as
// the browser serialises it; the browser's messages on failure.
struct DumpedPage {
    bool loaded = false;
    std::string dom;
    std::string messages;
};
DumpedPage dump_dom(const std::string& chromium, const std::string& file,
                    const std::string& fragment = "");

}  // namespace kestro::testing
