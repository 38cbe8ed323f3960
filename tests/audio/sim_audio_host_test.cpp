/*
 * Checks the simulated audio host that other tests rely on: scripted blocks and errors are queued
 * per device and delivered to a stream's callbacks once it plays. Delivery happens on the host's
 * own thread, so results are gathered under a mutex and read after waiting for the script to
 * drain. Failures, disconnects and device-change listeners are scripted in the same way, and a
 * ready-made host produces a live signal when nothing is queued.
 */
#include "platform/sim/sim_audio_host.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "util/thread.h"

namespace brindor::platform {
namespace {

using namespace std::chrono_literals;
using brindor::testing::eventually;

// Collects what the callbacks report. Declare it before the stream: locals are destroyed in
// reverse order, so the stream ends while its callbacks can still write here.
struct Seen {
  std::mutex mu;
  std::vector<std::vector<int16_t>> blocks;
  std::vector<std::string> errors;
  std::vector<std::string> threads;
};

// Builds a stream on the device's default format but does not start it. The samples are copied out
// so they can be read after the callback returns; a failed build gives a null pointer.
std::unique_ptr<InputStream> open(sim::SimAudioHost& host, AudioDeviceId id, Seen& seen) {
  auto config = host.default_input_config(id);
  EXPECT_TRUE(config.has_value());
  auto stream = host.build_input_stream(
      id, *config,
      [&seen](const InputBlock& b) {
        std::lock_guard lock(seen.mu);
        auto s = b.as<int16_t>();
        seen.blocks.emplace_back(s.begin(), s.end());
        seen.threads.push_back(util::current_thread_name());
      },
      [&seen](std::string_view e) {
        std::lock_guard lock(seen.mu);
        seen.errors.emplace_back(e);
      });
  EXPECT_TRUE(stream.has_value());
  return stream ? std::move(*stream) : nullptr;
}

TEST(SimAudioHost, DeliversTheScriptInOrderOnItsOwnThreadOncePlaying) {
  sim::SimAudioHost host;
  host.add_input({.id = 5, .name = "Mic", .config = StreamConfig{16000, 1, SampleFormat::I16}});
  Seen seen;
  auto stream = open(host, 5, seen);
  host.feed(5, std::vector<int16_t>{1, 2, 3});
  host.fail(5, "overrun");
  host.feed(5, std::vector<int16_t>{4});
  EXPECT_FALSE(host.wait_drained(5, 50ms));  // nothing before play()
  ASSERT_TRUE(stream->play().has_value());
  ASSERT_TRUE(host.wait_drained(5, 5s));
  // Declared after the stream, so the lock is released before the stream is destroyed.
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.blocks, (std::vector<std::vector<int16_t>>{{1, 2, 3}, {4}}));
  EXPECT_EQ(seen.errors, std::vector<std::string>{"overrun"});
  // Two entries for three scripted steps, since only the data callback notes its thread.
  EXPECT_EQ(seen.threads, (std::vector<std::string>{"sim-audio-input", "sim-audio-input"}));
}

TEST(SimAudioHost, ADisconnectEndsDeliveryAndReleaseStopsTheCallbacks) {
  sim::SimAudioHost host;
  host.add_input({.id = 5, .name = "Mic", .config = StreamConfig{16000, 1, SampleFormat::I16}});
  Seen seen;
  auto stream = open(host, 5, seen);
  ASSERT_TRUE(stream->play().has_value());
  host.feed(5, std::vector<int16_t>{1});
  host.disconnect(5);
  host.feed(5, std::vector<int16_t>{2});
  // Drains even though the block fed after the disconnect is not delivered; the records below show
  // one block and one error.
  ASSERT_TRUE(host.wait_drained(5, 5s));
  stream.reset();
  // The host's records outlive the stream, so they can be read after its release.
  const auto records = host.streams();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].played);
  EXPECT_TRUE(records[0].released);
  EXPECT_EQ(records[0].blocks_delivered, 1u);
  EXPECT_EQ(records[0].errors_delivered, 1u);
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.errors, std::vector<std::string>{std::string(sim::SimAudioHost::kDisconnectText)});
}

TEST(SimAudioHost, ALiveSignalFlowsWhenNothingIsScripted) {
  auto host = sim::make_sim_audio_host();
  ASSERT_EQ(host->default_input_device(), 1u);
  EXPECT_EQ(host->device_name(1), "Sim Microphone");
  std::atomic<int> blocks{0};
  auto config = *host->default_input_config(1);
  auto stream = host->build_input_stream(
      1, config, [&](const InputBlock& b) { blocks += b.samples == 480 ? 1 : 1000; }, [](std::string_view) {});
  ASSERT_TRUE((*stream)->play().has_value());
  EXPECT_TRUE(eventually([&] { return blocks >= 3; }));
  // Resets the unique_ptr inside the result, which ends the callbacks before the counter is read.
  stream->reset();
  EXPECT_GE(blocks.load(), 3);
  EXPECT_LT(blocks.load(), 1000);
}

TEST(SimAudioHost, BuildAndPlayFailuresAreTheScriptedTexts) {
  sim::SimAudioHost host;
  host.add_input({.id = 1, .name = "A", .build_error = "no access"});
  host.add_input({.id = 2, .name = std::nullopt, .transport = std::nullopt, .play_error = "busy"});
  EXPECT_EQ(host.build_input_stream(1, {}, {}, {}).error(), "no access");
  auto stream = host.build_input_stream(2, {}, {}, {});
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ((*stream)->play().error(), "busy");
  EXPECT_FALSE(host.device_name(2).has_value());
  EXPECT_FALSE(host.transport_type(2).has_value());
  EXPECT_EQ(host.input_devices(), (std::vector<AudioDeviceId>{1, 2}));
  // Adding inputs does not choose a default; that takes a separate call.
  EXPECT_FALSE(host.default_input_device().has_value());
}

}  // namespace
}  // namespace brindor::platform

namespace brindor::platform {
namespace {

// The list is read with no lock or wait, so this relies on listeners being called before
// add_input, set_default_input, notify and remove_input return. The input added after the listener
// is removed must leave no entry.
TEST(SimAudioHostNotices, ChangesReachTheListenersUntilRemoved) {
  sim::SimAudioHost host;
  std::vector<DeviceChange> seen;
  auto token = host.add_device_listener([&](DeviceChange c) { seen.push_back(c); });
  ASSERT_TRUE(token);
  host.add_input({.id = 3, .name = "USB Mic", .transport = kTransportUsb});
  host.set_default_input(3);
  host.notify(DeviceChange::ServiceRestart);
  host.remove_input(3);
  host.remove_device_listener(*token);
  host.add_input({.id = 4, .name = "Other"});
  EXPECT_EQ(seen, (std::vector<DeviceChange>{DeviceChange::DeviceList, DeviceChange::DefaultInput,
                                             DeviceChange::ServiceRestart, DeviceChange::DeviceList}));
  // From here on a registration gives no token, which is how a caller learns that it was refused.
  host.refuse_listeners(true);
  EXPECT_FALSE(host.add_device_listener([](DeviceChange) {}));
}

}  // namespace
}  // namespace brindor::platform
