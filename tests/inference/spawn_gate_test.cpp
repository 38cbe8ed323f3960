// The sidecar's spawn waits for the shipped model's settle: a reconcile the
// test holds delays it, one never started does not.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "inference/inference_process.h"
#include "models/bundled_model.h"
#include "sidecar_fixture.h"

namespace brindor::inference {
namespace {

namespace bm = models::bundled_model;
using namespace std::chrono_literals;

class SpawnGateTest : public test::SidecarTest {};

TEST_F(SpawnGateTest, AHeldReconcileDelaysTheSpawn) {
  auto sidecar = make(test::stub_path());
  auto settle = std::make_shared<bm::Settle>();
  ASSERT_TRUE(settle->begin());
  // The 120 s given to the gate is far more than the 300 ms pause below, so a spawn seen early
  // would mean that the gate did not hold.
  sidecar->set_spawn_gate(bm::spawn_gate(settle, 120s));
  std::atomic<bool> spawned{false};
  // The held spawn blocks its caller, so it runs on a thread of its own and leaves this one free
  // to call finish().
  std::thread starter([&] {
    EXPECT_TRUE(spawn(*sidecar).has_value());
    spawned = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(spawned.load());
  EXPECT_EQ(sidecar->child_pid(), std::nullopt);
  settle->finish({});
  starter.join();
  EXPECT_TRUE(spawned.load());
  EXPECT_TRUE(sidecar->child_pid().has_value());
}

TEST_F(SpawnGateTest, AReconcileNeverStartedDoesNotHoldTheSpawn) {
  auto sidecar = make(test::stub_path());
  // begin() is not called on this Settle, so there is nothing for the gate to wait for.
  sidecar->set_spawn_gate(bm::spawn_gate(std::make_shared<bm::Settle>(), 120s));
  ASSERT_TRUE(spawn(*sidecar).has_value());
  EXPECT_TRUE(sidecar->child_pid().has_value());
  EXPECT_FALSE(log.contains("bundled model: reconcile still running"));
}

}  // namespace
}  // namespace brindor::inference
