// kestro::skip: a panic without a report, whose payload the runner turns into an ignored test.
#include "kestro/skip.hpp"

#include <exception>
#include <optional>
#include <string>

#include "kestro/panic.hpp"
#include "runtime/skip/skip_request.hpp"

namespace kestro {
namespace {

thread_local bool may_skip = false;

[[noreturn]] void skip_with(std::optional<std::string> reason, std::source_location location) {
    if (!may_skip) {
        runtime::panic("KESTRO_SKIP outside a test's own thread", location);
    }
    if (std::uncaught_exceptions() > 0) {
        // Throwing now would end in std::terminate: abort with the runtime's own report.
        runtime::panic("KESTRO_SKIP while the thread is unwinding", location);
    }
    throw runtime::Panic(
        runtime::PanicPayload::from_value(runtime::SkipRequest{std::move(reason)}));
}

}  // namespace

void skip(std::source_location location) {
    skip_with(std::nullopt, location);
}

void skip(std::string_view reason, std::source_location location) {
    skip_with(std::string(reason), location);
}

namespace runtime {

SkipScope::SkipScope() : previous_(may_skip) {
    may_skip = true;
}

SkipScope::~SkipScope() {
    may_skip = previous_;
}

}  // namespace runtime
}  // namespace kestro
