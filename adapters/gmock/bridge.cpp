// GoogleTest's results inside kestro tests: a listener in place of GoogleTest's reporter turns
// each failure into a failed check of the kestro test running on the reporting thread.
// GoogleTest calls its listeners one at a time (under its own lock), from the thread where the
// failure happened.
#include <gtest/gtest.h>

#include <mutex>

#include "adapters/gtest/part_text.hpp"
#include "kestro/gmock.hpp"
#include "kestro/panic.hpp"
#include "runtime/checks/failed_checks.hpp"
#include "kestro/skip.hpp"

namespace kestro::gmock::detail {
namespace {

class Bridge : public ::testing::EmptyTestEventListener {
  public:
    void OnTestPartResult(const ::testing::TestPartResult& part) override {
        switch (part.type()) {
            case ::testing::TestPartResult::kSuccess:
                return;
            case ::testing::TestPartResult::kSkip:
                kestro::skip(part.message());
            case ::testing::TestPartResult::kNonFatalFailure:
                runtime::detail::check_failed_nonfatal_at(gtest::part_position(part),
                                                          part.message());
                return;
            case ::testing::TestPartResult::kFatalFailure:
                // Counted like the others, so that it fails the test whatever the test
                // expected; reported already, so the test ends without a report of its own.
                runtime::detail::check_failed_nonfatal_at(gtest::part_position(part),
                                                          part.message());
                throw runtime::Panic(runtime::PanicPayload::from_static(
                    "a fatal GoogleTest failure ended the test"));
        }
    }
};

}  // namespace

bool install_bridge() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        delete listeners.Release(listeners.default_xml_generator());
        listeners.Append(new Bridge);
    });
    return true;
}

}  // namespace kestro::gmock::detail
