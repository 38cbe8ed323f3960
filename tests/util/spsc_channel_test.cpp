/*
 * Checks a bounded channel between one sender and one receiver: refusal when full, order, time-out
 * and closing. Two tests stay on one thread so that each result is exact; the last runs a real
 * producer against a consumer, and the close ends its loop.
 */
#include "util/spsc_channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace brindor::util {
namespace {

using namespace std::chrono_literals;

TEST(SpscChannel, AFullChannelRefusesAndTheSenderKeepsTheValue) {
  SpscChannel<std::vector<int>> ch(2);
  std::vector<int> a{1}, b{2}, c{3};
  EXPECT_TRUE(ch.try_send(a));
  EXPECT_TRUE(ch.try_send(b));
  EXPECT_FALSE(ch.try_send(c));
  // A refused send leaves the value with the caller, so the same c can be sent again once a
  // receive has freed a slot.
  EXPECT_EQ(c, std::vector<int>{3});
  EXPECT_EQ(ch.try_recv(), std::vector<int>{1});
  EXPECT_TRUE(ch.try_send(c));
  EXPECT_EQ(ch.try_recv(), std::vector<int>{2});
  EXPECT_EQ(ch.try_recv(), std::vector<int>{3});
  EXPECT_EQ(ch.try_recv(), std::nullopt);
}

TEST(SpscChannel, RecvForTimesOutThenSeesValuesBeforeTheClose) {
  SpscChannel<int> ch(4);
  auto [none, timeout] = ch.recv_for(5ms);
  EXPECT_FALSE(none);
  EXPECT_EQ(timeout, RecvError::Timeout);
  int v = 7;
  ASSERT_TRUE(ch.try_send(v));
  ch.close();
  EXPECT_FALSE(ch.try_send(v));
  // The 7 was queued before the close and is still delivered; Closed is reported only after the
  // channel is drained.
  auto [seven, ok] = ch.recv_for(1s);
  EXPECT_EQ(seven, 7);
  EXPECT_FALSE(ok);
  auto [end, closed] = ch.recv_for(1s);
  EXPECT_FALSE(end);
  EXPECT_EQ(closed, RecvError::Closed);
}

TEST(SpscChannel, OneProducerThreadAndOneConsumerKeepOrder) {
  // 20,000 values through 256 slots fill the capacity about 78 times over.
  SpscChannel<int> ch(256);  // small enough to wrap many times, large enough that naps stay few
  constexpr int kCount = 20'000;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) {
      int v = i;
      while (!ch.try_send(v)) std::this_thread::yield();
      if (i % 1'000 == 0) std::this_thread::sleep_for(50us);  // let the consumer nap now and then
    }
    ch.close();
  });
  int expected = 0;
  while (true) {
    auto [v, error] = ch.recv_for(5s);
    if (error == RecvError::Closed) break;
    ASSERT_TRUE(v) << "timed out at " << expected;
    ASSERT_EQ(*v, expected++);
  }
  producer.join();
  // Catches values lost at the end, which the order check inside the loop would not notice.
  EXPECT_EQ(expected, kCount);
}

}  // namespace
}  // namespace brindor::util
