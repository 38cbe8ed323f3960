/*
 * Tests the mapping of microphone permission status to words and the wait for the answer to a
 * permission request. A scripted permission answers at once, from another thread, twice or not at
 * all, while the Linux one needs no script and grants access.
 */
#include "audio/mic_permission.h"

#include <gtest/gtest.h>

#include "platform/posix/linux_mic_permission.h"
#include "platform/sim/sim_mic_permission.h"

namespace brindor::audio::mic_permission {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimMicPermission;

TEST(MicPermission, StatusWords) {
  const std::pair<int, std::string_view> cases[] = {
      {0, "not_determined"}, {1, "restricted"}, {2, "denied"}, {3, "authorized"}, {7, "unknown"}, {-1, "unknown"}};
  // Values outside 0 to 3, negative ones included, become "unknown".
  for (auto [status, word] : cases) EXPECT_EQ(status_word(status), word) << status;
  EXPECT_EQ(status_word(platform::posix::LinuxMicPermission().status()), "authorized");
}

TEST(MicPermission, RequestAnswers) {
  struct Case {
    const char* name;
    SimMicPermission::Script script;
    std::expected<bool, std::string> answer;
  };
  // A dropped handler and a handler kept without answering give different texts: the first closes
  // the channel, the second runs into the 50 ms limit. With two answers the first decides.
  const Case cases[] = {
      {"granted", {.answers = {true}}, true},
      {"refused", {.answers = {false}}, false},
      {"granted on another thread", {.answers = {true}, .on_other_thread = true}, true},
      {"called twice: the first answer only", {.answers = {false, true}}, false},
      {"called twice on another thread", {.answers = {true, false}, .on_other_thread = true}, true},
      {"never called, handler dropped",
       {.answers = {}},
       std::unexpected("requestAccess timeout: channel is empty and sending half is closed")},
      {"never called, handler kept",
       {.answers = {}, .keep_handler = true},
       std::unexpected("requestAccess timeout: timed out waiting on channel")},
  };
  for (const auto& c : cases) {
    SimMicPermission permission;
    permission.set_script(c.script);
    EXPECT_EQ(request_access(permission, 50ms), c.answer) << c.name;
    EXPECT_EQ(permission.requests(), 1) << c.name;
    // With keep_handler the handler outlives request_access, so whatever it writes to must not
    // live on that call's stack.
    permission.answer_held(true);  // a late answer after the wait: dropped, nothing breaks
  }
  platform::posix::LinuxMicPermission linux_permission;
  EXPECT_EQ(request_access(linux_permission, 50ms), true);
}

}  // namespace
}  // namespace brindor::audio::mic_permission
