/*
 * Follows a panic from where it is raised to where it is caught: the payload, the printed report,
 * the hook that prints it and the flag that is set during unwinding. Tests of the report redirect
 * it into a `ScopedCapture`, pass a known `source_location` to the panicking call and rebuild the
 * expected bytes with `report`. `catch_unwind` turns the panic into a failed result, from which
 * the payload is read. Tests that set a hook take it out again through `HookReset`.
 */
#include <gtest/gtest.h>

#include <regex>
#include <source_location>
#include <stdexcept>
#include <string>

#include "kestro/panic.hpp"
#include "runtime/panic/panic_hook.hpp"
#include "runtime/threads/thread.hpp"
#include "tests/support/scoped_capture.hpp"

namespace {

namespace rt = kestro::runtime;
using kestro::testing::ScopedCapture;

std::string report(std::string_view thread, std::source_location where, std::string_view message) {
    return "\nthread '" + std::string(thread) + "' (" + std::to_string(rt::current_thread_id()) +
           ") panicked at " + where.file_name() + ":" + std::to_string(where.line()) + ":" +
           std::to_string(where.column()) + ":\n" + std::string(message) + "\n";
}

// The hint itself is pinned down by the process tests.
class PanicReport : public ::testing::Test {
  protected:
    // The hint follows only the first report in a process. Using it up here keeps it out of the
    // exact comparisons, whichever test runs first.
    void SetUp() override { kestro::testing::spend_backtrace_hint(); }
};

TEST_F(PanicReport, GoesIntoTheCaptureWithItsExactBytes) {
    ScopedCapture capture;
    const auto where = std::source_location::current();
    const auto result = rt::catch_unwind([&] { rt::panic_static("boom", where); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "boom");
    EXPECT_EQ(capture.text(), report("<unnamed>", where, "boom"));
}

TEST_F(PanicReport, NamesTheSourceFileRelativeToTheWorkspace) {
    ScopedCapture capture;
    (void)rt::catch_unwind([] { rt::panic_static("where"); });
    EXPECT_NE(capture.text().find(" panicked at tests/unit/runtime_panic_test.cpp:"),
              std::string::npos)
        << capture.text();
}

TEST_F(PanicReport, CarriesTheSpawnedThreadsFullName) {
    const std::string name = "a name longer than the fifteen bytes the kernel keeps";
    ScopedCapture capture;
    std::string expected;
    auto handle = rt::spawn(name, 0, [&, buffer = capture.buffer()] {
        // The new thread directs its own output into the test's buffer, so its report can be
        // compared with the rest.
        rt::set_output_capture(buffer);
        const auto where = std::source_location::current();
        // Built here and not in the test body because the report carries this thread's id. The
        // test may read it only after the join.
        expected = report(name, where, "from the thread");
        rt::panic_static("from the thread", where);
    });
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->join());
    EXPECT_EQ(capture.text(), expected);
}

TEST_F(PanicReport, ValuePayloadShowsAFixedMessage) {
    ScopedCapture capture;
    const auto result = rt::catch_unwind([] { rt::panic_any(42); });
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().text());
    // The stored type must match exactly: the int 42 is found as `int`, but asking for `long`
    // gives null, with no conversion.
    ASSERT_NE(result.error().value_if<int>(), nullptr);
    EXPECT_EQ(*result.error().value_if<int>(), 42);
    EXPECT_EQ(result.error().value_if<long>(), nullptr);
    EXPECT_NE(capture.text().find(":\nnon-text panic payload\n"), std::string::npos);
}

// Not derived from `std::exception`, so there is no `what()` to show and the message ends with the
// type's name.
struct NotAnException {
    int code;
};
struct MuteError : std::exception {
    const char* what() const noexcept override { return "mute"; }
};

// The exception's dynamic type, demangled, however it was thrown; what() for a std::exception.
TEST_F(PanicReport, ForeignExceptionBecomesAReportedPanic) {
    struct Case {
        std::function<void()> thrower;
        std::string message;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("disk on fire"); },
         "uncaught exception of type std::runtime_error: disk on fire"},
        {[] {
             const std::exception_ptr held =
                 std::make_exception_ptr(std::out_of_range("through a pointer"));
             std::rethrow_exception(held);
         },
         "uncaught exception of type std::out_of_range: through a pointer"},
        {[] { throw MuteError{}; },
         "uncaught exception of type (anonymous namespace)::MuteError: mute"},
        {[] { throw NotAnException{3}; },
         "uncaught exception of type (anonymous namespace)::NotAnException"},
        {[] { throw 7; }, "uncaught exception of type int"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that its text holds this one report.
        ScopedCapture capture;
        const auto where = std::source_location::current();
        // A foreign exception has no panic location of its own, so the report names the place
        // given to `catch_unwind`.
        const auto result = rt::catch_unwind(c.thrower, where);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.message);
        EXPECT_EQ(capture.text(), report("<unnamed>", where, c.message));
    }
}

TEST(CatchUnwind, PassesTheResultThrough) {
    const auto result = rt::catch_unwind([] { return 5; });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 5);
}

TEST(PanicPayload, OwnedAndStaticTextsAreTexts) {
    EXPECT_EQ(rt::PanicPayload::from_string("owned").text(), "owned");
    EXPECT_EQ(rt::PanicPayload::from_static("static").message(), "static");
    // `message` always has something to show: a payload that is not text gets the fixed wording,
    // where `text` would be empty.
    EXPECT_EQ(rt::PanicPayload::from_value(1.5).message(), "non-text panic payload");
}

TEST(TypeId, TextHas32LowerCaseHexDigits) {
    // 32 digits are two 64-bit halves of 16 digits each.
    const std::regex shape("TypeId\\(0x[0-9a-f]{32}\\)");
    EXPECT_TRUE(std::regex_match(rt::type_id_text(rt::type_id_of<int>()), shape));
    EXPECT_TRUE(std::regex_match(rt::type_id_text(rt::TypeId{0, 1}), shape));
    // The first half comes first and both are padded with zeros: 0xABC becomes 0000000000000abc,
    // followed by 0000000000000001.
    EXPECT_EQ(rt::type_id_text(rt::TypeId{0xABC, 0x1}),
              "TypeId(0x0000000000000abc0000000000000001)");
}

TEST(TypeId, DistinguishesTypes) {
    EXPECT_EQ(rt::type_id_of<int>(), rt::type_id_of<int>());
    EXPECT_NE(rt::type_id_of<int>(), rt::type_id_of<unsigned>());
    EXPECT_NE(rt::type_id_of<std::string>(), rt::type_id_of<std::string_view>());
    // The payload's id is that of the value it holds, here the `int` 3.
    EXPECT_EQ(rt::PanicPayload::from_value(3).type_id(), rt::type_id_of<int>());
}

// Restores the default hook however a test ends.
struct HookReset {
    // The hooks refer to a test's local variables, so one left behind by a failed assertion would
    // be called with dangling references.
    ~HookReset() { (void)rt::take_hook(); }
};

TEST(PanicHook, SetHookReplacesTheReportAndTakeHookRestoresTheDefault) {
    HookReset reset;
    std::string seen;
    bool could_unwind = false;
    rt::set_hook([&](const rt::PanicInfo& info) {
        seen = std::string(info.payload.message()) + "@" + std::to_string(info.location.line());
        could_unwind = info.can_unwind;
    });
    ScopedCapture capture;
    const auto where = std::source_location::current();
    (void)rt::catch_unwind([&] { rt::panic_static("hooked", where); });
    EXPECT_EQ(seen, "hooked@" + std::to_string(where.line()));
    EXPECT_TRUE(could_unwind);
    // The hook stands in place of the default report and does not add to it, so nothing was
    // printed.
    EXPECT_EQ(capture.text(), "");

    // Hands over the hook set above and leaves the default in force, as the next panic shows:
    // `seen` stays empty and the report is back in the capture.
    const rt::PanicHook taken = rt::take_hook();
    ASSERT_TRUE(taken);
    seen.clear();
    (void)rt::catch_unwind([] { rt::panic_static("default again"); });
    EXPECT_EQ(seen, "");
    EXPECT_NE(capture.text().find("default again"), std::string::npos);
}

TEST(PanicHook, WrappingHookCallsThePreviousOne) {
    HookReset reset;
    // With no hook set this yields the default one as something callable, which lets the wrapper
    // pass the panic on.
    const rt::PanicHook previous = rt::take_hook();
    int wrapped_calls = 0;
    rt::set_hook([&](const rt::PanicInfo& info) {
        ++wrapped_calls;
        previous(info);
    });
    ScopedCapture capture;
    (void)rt::catch_unwind([] { rt::panic_static("twice reported?"); });
    EXPECT_EQ(wrapped_calls, 1);
    EXPECT_NE(capture.text().find("twice reported?"), std::string::npos);
}

TEST(ThreadPanicking, TrueOnlyWhileAPanicUnwinds) {
    // Its destructor runs while the stack unwinds, the one moment at which the flag can be seen
    // set.
    struct Observer {
        bool* seen;
        ~Observer() { *seen = rt::thread_panicking(); }
    };
    ScopedCapture capture;
    bool during_panic = false;
    (void)rt::catch_unwind([&] {
        Observer observer{&during_panic};
        rt::panic_static("unwinding");
    });
    EXPECT_TRUE(during_panic);
    EXPECT_FALSE(rt::thread_panicking());

    // Starts as true so that the false expected below can only come from the destructor.
    bool during_other_exception = true;
    try {
        Observer observer{&during_other_exception};
        // This too unwinds the stack, but it is no panic of the runtime; the flag must not react
        // to just any exception in flight.
        throw std::runtime_error("not a panic");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(during_other_exception);
}

}  // namespace
