// kestro::run_tests: the runner inside the process start-up of the runtime, returning the status.
#include "kestro/run.hpp"

#include "runner/engine/driver.hpp"
#include "runner/test_case.hpp"
#include "runtime/process/process.hpp"

namespace kestro {
namespace {

// run_process takes a plain function: the status comes back through this variable.
int run_status = runtime::exit_failure;

void run_registered_tests() {
    const std::vector<std::string> arguments = runtime::arguments();
    run_status = runner::run_test_runner(arguments, runner::registered_test_table());
}

}  // namespace

int run_tests(int argc, char** argv) {
    run_status = runtime::exit_failure;
    const int process_status = runtime::run_process(argc, argv, &run_registered_tests);
    return process_status != runtime::exit_success ? process_status : run_status;
}

}  // namespace kestro
