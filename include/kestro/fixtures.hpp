// Fixtures, and set-up and tear-down once for the whole process.
//
//   struct Store { Store() { ... } ~Store() { ... } std::vector<int> items; };
//
//   KESTRO_TEST_F(Store, starts_empty) { KESTRO_ASSERT(items.empty()); }
//
// A KESTRO_TEST_F test gets a fresh, value-initialised fixture of its own, built on the test's
// thread before the body runs and destroyed after it, also when the body panics or throws. The
// body is a member function of a class derived from the fixture, so it reaches the fixture's
// public and protected members directly. The fixture needs a default constructor. The test's name
// and attributes are those of KESTRO_TEST; the body returns what a KESTRO_TEST body may return.
// A destructor cannot report a failed check (destructors do not throw): check in the body.
//
//   KESTRO_GLOBAL_SETUP(start_server) { ... }
//   KESTRO_GLOBAL_TEARDOWN(stop_server) { ... }
//
// Functions the runner calls on the initial thread when it runs tests (not when it lists them or
// prints its help): every set-up before the first test, in ascending byte order of their names;
// every tear-down after the last test has completed, in descending order, whatever the outcome of
// the tests, also after a set-up failed. A set-up that panics (or throws) stops the remaining
// set-ups, and no test runs; the process then ends with status 101. A tear-down that panics makes
// the process end with status 101 too. Their output is not captured. Like tests, they are
// constant data: no code runs at static initialisation.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>
#include <type_traits>

#include "kestro/declarations.hpp"

namespace kestro::runner {

// One KESTRO_GLOBAL_SETUP or KESTRO_GLOBAL_TEARDOWN, in the linker section "kestro_hook_table".
struct GlobalHook {
    enum class Kind : std::uint8_t { SetUp, TearDown };
    Kind kind = Kind::SetUp;
    std::string_view name;
    void (*function)() = nullptr;
    std::source_location location{};
};

// Run by the runner around a run: true when every function returned (without a panic).
bool run_global_set_ups();
bool run_global_tear_downs();

}  // namespace kestro::runner

// clang-format off
#define KESTRO_TEST_F(fixture, name, ...)                                                   \
    namespace {                                                                             \
    struct kestro_fixture_##name : fixture {                                                \
        auto kestro_body();                                                                 \
    };                                                                                      \
    }                                                                                       \
    KESTRO_PROBE_(name, class KestroFixture = kestro_fixture_##name, (),                    \
                  KestroFixture().kestro_body(), ::kestro::runner::TestFunction::Kind::Test, \
                  &kestro_run<>, nullptr, __VA_ARGS__);                                     \
    auto kestro_fixture_##name::kestro_body()

#define KESTRO_GLOBAL_HOOK_(kind, name)                                                     \
    static void name();                                                                     \
    static constinit const ::kestro::runner::GlobalHook kestro_hook_##name{                 \
        ::kestro::runner::GlobalHook::Kind::kind, #name, &name,                             \
        std::source_location::current()};                                                   \
    [[gnu::used, gnu::section("kestro_hook_table")]] static constinit const                 \
        ::kestro::runner::GlobalHook* const kestro_hook_pointer_##name = &kestro_hook_##name; \
    static void name()
// clang-format on

#define KESTRO_GLOBAL_SETUP(name) KESTRO_GLOBAL_HOOK_(SetUp, name)
#define KESTRO_GLOBAL_TEARDOWN(name) KESTRO_GLOBAL_HOOK_(TearDown, name)
