#include "runtime/process/test_skip.hpp"

#include "kestro/panic.hpp"

namespace kestro::runtime {

// Thrown without the panic hook: a skip is no failure, so it has no report.
void skip_running_test(std::string message) {
    throw Panic(PanicPayload::from_value(SkippedTest{std::move(message)}));
}

}  // namespace kestro::runtime
