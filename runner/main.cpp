// The process entry of a test executable: the runtime starts, then the generated main function
// hands the registered table to the runner.
#include "kestro/declarations.hpp"
#include "runtime/process/process.hpp"
#include "runtime/process/test_run.hpp"

namespace {
void generated_main() {
    // exit() from a set-up, tear-down or row function must not end the run with its status.
    kestro::runtime::guard_exit_from_now();
    kestro::runner::test_table_main(kestro::runner::registered_test_table());
}
}  // namespace

int main(int argc, char** argv) {
    return kestro::runtime::run_process(argc, argv, &generated_main);
}
