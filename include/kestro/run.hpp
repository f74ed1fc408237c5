// Running the tests from a main of your own, to set up and tear down around the whole run. Link
// kestro::runner (not kestro::main, which brings its own main):
//
//   int main(int argc, char** argv) {
//       start_database();
//       const int status = kestro::run_tests(argc, argv);
//       stop_database();
//       return status;
//   }
//
// run_tests reads the command line and the environment, lists or runs the declared tests as the
// main of kestro::main does, and returns the exit status (0, or 101 when a test failed or the run
// could not start) instead of ending the process. Two things differ from that main: a thread that
// a test left running (one stopped by KESTRO_TEST_TIMEOUT) is still running when run_tests
// returns, and SIGINT or SIGTERM during the run still ends the process at once. With
// KESTRO_TEST_ISOLATION=process, or a KESTRO_SHOULD_CRASH test, the executable starts a copy of
// itself that forks the tests' processes: your main runs in that copy too, up to run_tests, which
// never returns there.
#pragma once

namespace kestro {

int run_tests(int argc, char** argv);

}  // namespace kestro
