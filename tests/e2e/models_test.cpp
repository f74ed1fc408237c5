// End-to-end runs of the library's test executable and its two broken variants.
#include <gtest/gtest.h>

#include "tests/support/subprocess.hpp"

namespace kestro::testing {
namespace {

ProcessResult run_models(const std::string& executable, std::vector<std::string> args = {}) {
    ProcessSpec spec;
    spec.argv = {build_path(executable)};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = clean_environment();
    return run_process(spec);
}

std::string normalize_time(std::string text) {
    return normalize_between(std::move(text), "finished in ", "s\n", "0.00");
}

TEST(ModelsExecutable, DefaultRunPassesWithThePrettyReport) {
    const ProcessResult r = run_models("kestro_models_tests");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(normalize_time(r.out),
              "\n"
              "running 1 test\n"
              "test tests::patch_grid_uses_valid_convolution_extent ... ok\n"
              "\n"
              "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in 0.00s\n"
              "\n");
}

}  // namespace
}  // namespace kestro::testing
