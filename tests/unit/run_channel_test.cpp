#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runner/engine/channel.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;

// The watch before the sleep must neither lose a value nor return without one, whenever the
// value comes: already there, while it watches, or only once it sleeps.
TEST(Channel, ReceiveAfterSpinTakesAValueWhenEverItIsSent) {
    struct Case {
        const char* label;
        std::chrono::microseconds spin;
        std::chrono::milliseconds send_after;  // negative: sent before the receive
    };
    const Case cases[] = {
        {"sent before", 100us, -1ms},
        {"sent while it watches", 200ms, 5ms},
        {"sent once it sleeps", 100us, 30ms},
        {"no watch", 0us, 5ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Channel<int> channel;
        channel.send(1);
        EXPECT_EQ(channel.receive_after_spin(c.spin), 1);
        std::thread sender;
        if (c.send_after < 0ms) {
            channel.send(2);
        } else {
            sender = std::thread([&] {
                std::this_thread::sleep_for(c.send_after);
                channel.send(2);
            });
        }
        EXPECT_EQ(channel.receive_after_spin(c.spin), 2);
        EXPECT_FALSE(channel.try_receive().has_value());
        if (sender.joinable()) {
            sender.join();
        }
    }
}

}  // namespace
}  // namespace kestro::runner
