/*
 * Checks order, capacity, closing and timeouts of the bounded, unbounded and oneshot channels. The
 * channel sends return an optional error, so EXPECT_FALSE on them means the value was accepted;
 * the oneshot send returns true on success instead. Receivers and senders are dropped by moving
 * them into a short-lived scope or by reset, which is what closes the other end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "util/channel.h"

namespace brindor::util {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, TrySendDropsWhenFullAndKeepsOrder) {
  auto [tx, rx] = make_bounded<int>(2);
  EXPECT_FALSE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2));
  EXPECT_EQ(tx.try_send(3), SendError::Full);
  EXPECT_EQ(rx.recv(), 1);
  // Receiving 1 freed one of the two slots. The refused 3 is gone for good, so 4 comes right after
  // 2.
  EXPECT_FALSE(tx.try_send(4));
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 4);
}

TEST(BoundedChannel, TrySendNoWaitDropsWhenFullOrClosed) {
  auto [tx, rx] = make_bounded<int>(1);
  EXPECT_FALSE(tx.try_send_no_wait(1));
  EXPECT_EQ(tx.try_send_no_wait(2), SendError::Full);
  EXPECT_EQ(rx.recv(), 1);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.try_send_no_wait(3), SendError::Closed);
}

TEST(BoundedChannel, ClosesWhenTheLastSenderIsGoneAfterDraining) {
  auto [tx, rx] = make_bounded<int>(4);
  // The copy is a second sender, so resetting tx alone must give a timeout, not a close.
  auto tx2 = tx;
  tx.try_send(7);
  tx.reset();
  auto [v, err] = rx.recv_for(10ms);
  EXPECT_EQ(v, 7);
  auto [v2, err2] = rx.recv_for(10ms);
  EXPECT_EQ(err2, RecvError::Timeout);  // tx2 still alive
  tx2.reset();
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(BoundedChannel, BlockingSendWakesOnReceiveAndFailsWhenReceiverGoes) {
  auto [tx, rx] = make_bounded<int>(1);
  tx.send(1);
  // The single slot holds 1, so this send waits if it runs before the first recv. Either timing
  // delivers 1 and then 2.
  std::thread t([&] { EXPECT_FALSE(tx.send(2)); });
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  t.join();
  std::optional<SendError> late;
  {
    Receiver<int> dropped = std::move(rx);
  }
  late = tx.send(3);
  EXPECT_EQ(late, SendError::Closed);
}

// Past its first room, across a wrapped ring, nothing is refused or reordered.
TEST(UnboundedChannel, GrowsInsteadOfDroppingAndKeepsOrder) {
  auto [tx, rx] = make_unbounded<int>(4);
  EXPECT_FALSE(tx.try_send(0));
  EXPECT_FALSE(tx.try_send(1));
  EXPECT_EQ(rx.recv(), 0);  // the ring's head is no longer at its start when it grows
  // Odd numbers go through try_send and even ones through send, so both must grow the ring.
  for (int i = 2; i < 200; ++i) EXPECT_FALSE(i % 2 ? tx.try_send(i) : tx.send(i)) << i;
  int kept = 50'000;
  EXPECT_FALSE(tx.try_send_keep(kept));
  for (int i = 1; i < 200; ++i) EXPECT_EQ(rx.try_recv(), i);
  EXPECT_EQ(rx.try_recv(), 50'000);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.try_send(1), SendError::Closed);
}

TEST(Oneshot, ValueOrClosedOrTimeout) {
  {
    auto [tx, rx] = make_oneshot<std::string>();
    std::thread t([tx = std::move(tx)]() mutable { tx.send("hi"); });
    EXPECT_EQ(rx.wait(), "hi");
    t.join();
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(tx); }
    // The sender went without sending, so the answer must be Closed, not a timeout.
    auto [v, err] = rx.wait_for(1s);
    EXPECT_EQ(err, RecvError::Closed);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    auto [v, err] = rx.wait_for(5ms);
    EXPECT_EQ(err, RecvError::Timeout);
    // A timed-out wait does not use up the channel: the first send still succeeds, and only the
    // second is refused.
    EXPECT_TRUE(tx.send(1));
    EXPECT_FALSE(tx.send(2));
  }
}

}  // namespace
}  // namespace brindor::util
