// The HTML report's style sheet and script, inlined into every page.
#pragma once

#include <string_view>

namespace kestro::runner {

extern const std::string_view html_style;
extern const std::string_view html_script;

}  // namespace kestro::runner
