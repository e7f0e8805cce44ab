// Channels: delivery order, the sender learning that the receiver is gone, and blocking receive ending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(BoundedChannel, SenderWaitsForRoomAndKeepsOrder) {
    auto [tx, rx] = vn::make_bounded_channel<int>(2);
    std::atomic<int> sent{0};
    std::thread producer([&, t = tx] {
        for (int i = 0; i < 5; ++i)
            if (t.send(i)) ++sent;
    });
    // The producer fills the channel and waits there.
    while (rx.size() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sent.load(), 2);
    EXPECT_EQ(rx.size(), 2u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rx.recv(), i);
    producer.join();
    EXPECT_EQ(sent.load(), 5);
}

TEST(BoundedChannel, WaitingSendersAreWokenOnceHalfTheChannelIsTaken) {
    auto [tx, rx] = vn::make_bounded_channel<int>(8);
    std::atomic<int> sent{0};
    std::atomic<int> started{0};
    std::thread producer([&, t = tx] {
        for (int i = 0; i < 40; ++i) {
            ++started;
            if (t.send(i)) ++sent;
        }
    });
    // The rule is for a sender already waiting: one that comes to a channel with room goes through. So the
    // producer must be inside its ninth send, and given time to wait there, before anything is taken.
    while (rx.size() < 8 || started.load() < 9) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.try_recv(), i);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sent.load(), 8) << "room for three: the producer still waits";
    EXPECT_EQ(rx.try_recv(), 3);  // four left, half the channel
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rx.size() < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(sent.load(), 12);
    for (int i = 4; i < 40; ++i) EXPECT_EQ(rx.recv(), i);
    producer.join();
}

TEST(BoundedChannel, ValuesThatDoNotCountNeverWait) {
    // Capacity 2 for the even values; odd ones pass a full channel, and taking them makes no room.
    auto [tx, rx] = vn::make_bounded_channel<int>(2, [](const int& v) { return v % 2 == 0; });
    ASSERT_TRUE(tx.send(0));
    ASSERT_TRUE(tx.send(2));
    for (int v : {1, 3, 5}) EXPECT_TRUE(tx.send(v));  // at once, channel full
    std::atomic<bool> sent{false};
    std::thread producer([&, t = tx] { sent = t.send(4); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(sent.load());
    for (int v : {0, 2, 1}) EXPECT_EQ(rx.try_recv(), v);  // one even value taken: room for one
    producer.join();
    EXPECT_TRUE(sent.load());
    for (int v : {3, 5, 4}) EXPECT_EQ(rx.try_recv(), v);
}

TEST(BoundedChannel, WaitingSenderFailsWhenTheReceiverGoes) {
    auto [tx, rx] = vn::make_bounded_channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    std::atomic<int> result{-1};
    std::thread producer([&, t = tx] { result = t.send(2) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -1);  // still waiting for room
    { auto gone = std::move(rx); }
    producer.join();
    EXPECT_EQ(result.load(), 0);
}
