// Channels: delivery order, the sender learning that the receiver is gone, and blocking receive ending.
#include <gtest/gtest.h>

#include <thread>

#include "platform/channel.h"

TEST(Channel, DeliversInOrderFromSeveralSenders) {
    auto [tx, rx] = vn::make_channel<int>();
    auto tx2 = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx2.send(2));
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = vn::make_channel<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(3));
    EXPECT_FALSE(tx.receiver_alive());
}

TEST(Channel, BlockingReceiveEndsWhenEverySenderIsGone) {
    auto [tx, rx] = vn::make_channel<int>();
    std::thread producer([t = std::move(tx)]() mutable {
        t.send(7);
        vn::Sender<int> drop = std::move(t);
    });
    EXPECT_EQ(rx.recv(), 7);
    EXPECT_EQ(rx.recv(), std::nullopt);
    producer.join();
}
