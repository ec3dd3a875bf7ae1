/*
 * Checks the channel pair from make_channel: values sent from a sender and its copy arrive in
 * order, try_recv and recv_for report item, timeout or disconnected, and a send whose receiver was
 * dropped fails.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavrel {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenReportsDisconnectOnceSendersAreGone) {
    auto channel = make_channel<int>();
    auto& rx = channel.second;
    // The sender sits in an optional so another thread can destroy it while the receiver is still
    // waiting.
    std::optional<Sender<int>> last{std::move(channel.first)};
    Sender<int>& tx = *last;
    {
        Sender<int> copy = tx;
        EXPECT_TRUE(copy.send(1));
        EXPECT_TRUE(tx.send(2));
    }
    int v = 0;
    EXPECT_EQ(rx.try_recv(v), RecvStatus::item);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(rx.recv_for(0ms, v), RecvStatus::item);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(rx.recv_for(1ms, v), RecvStatus::timeout);

    // Resetting the last sender on another thread has to wake the ten-second wait, which must end
    // with disconnected and not run out.
    std::thread drop([&] { last.reset(); });
    EXPECT_EQ(rx.recv_for(10s, v), RecvStatus::disconnected);
    drop.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto pair = make_channel<int>();
    Sender<int> tx = pair.first;
    { Receiver<int> gone = std::move(pair.second); }
    EXPECT_FALSE(tx.send(3));
}

}  // namespace
}  // namespace tavrel
