/*
 * Checks the handler that serves kept audio over its own URI scheme. A request passes from the
 * front end through the shell to the scheme handler, which refuses windows other than manage with
 * 403 and hands the rest to a bounded pool, where the test's builder makes the response. Overflow
 * gives 503 and a throwing builder 500; the load tests count replies to show that no request is
 * left unanswered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "shell/kept_audio_scheme.h"
#include "shell_fixture.h"

namespace brindor::shell {
namespace {

using test::RunningShell;

UriRequest audio_request(std::string path = "/20260301-140509.123Z.wav") {
  UriRequest request;
  request.uri = "brindor-audio://localhost" + path;
  request.headers = {{"Range", "bytes=0-"}};
  return request;
}

// A shell with the kept-audio scheme over a builder the test supplies.
class KeptAudioTest : public ::testing::Test {
 protected:
  // Builds and starts the fixture's shell, so a test must call this before it sends requests. The
  // second scheme throws before answering and serves the failure cases.
  void start(KeptAudioBuilder build, KeptAudioPoolOptions options = {}) {
    Builder builder;
    builder.register_async_uri_scheme(std::string(kKeptAudioScheme), make_kept_audio_scheme(std::move(build), options));
    builder.register_async_uri_scheme("throwing", [](AppHandle, UriRequest, UriResponder) {
      throw std::runtime_error("scheme broke");
    });
    shell.build(builder);
    shell.start();
  }
  RunningShell shell;
};

TEST_F(KeptAudioTest, OnlyTheManageWindowIsServed) {
  std::atomic<int> built{0};
  start([&](const UriRequest& request) {
    built.fetch_add(1);
    EXPECT_EQ(request.window_label, "manage");
    // The header was sent as Range and is found as range, so the lookup ignores case.
    EXPECT_EQ(request.header("range"), std::optional<std::string>("bytes=0-"));
    return UriResponse{206, {{"Content-Type", "audio/wav"}}, RawBytes{'R', 'I', 'F', 'F'}};
  });

  // Near misses are included: the label is matched exactly, with case and trailing blanks
  // counting, and an empty label is refused too.
  for (const char* label : {"settings", "hud", "setup", "updater", "", "Manage", "manage "}) {
    auto response = shell.front.request(label, audio_request()).get();
    EXPECT_EQ(response.status, 403) << '"' << label << '"';
    EXPECT_TRUE(response.body.empty()) << label;
    EXPECT_TRUE(response.headers.empty()) << label;
  }
  EXPECT_EQ(built.load(), 0);

  auto served = shell.front.request("manage", audio_request()).get();
  EXPECT_EQ(served.status, 206);
  EXPECT_EQ(served.header("content-type"), std::optional<std::string>("audio/wav"));
  EXPECT_EQ(served.body, (RawBytes{'R', 'I', 'F', 'F'}));
  EXPECT_EQ(built.load(), 1);
}

TEST_F(KeptAudioTest, ABurstIsAllAnsweredFromABoundedPool) {
  constexpr int kSenders = 5;
  constexpr int kEach = 100;
  constexpr KeptAudioPoolOptions kPool{2, 8};

  // The builder holds every worker until the whole burst is in, so the queue
  // must overflow; then it lets them go.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::set<std::thread::id> builder_threads;
  start(
      [&](const UriRequest&) {
        std::unique_lock lock(mu);
        builder_threads.insert(std::this_thread::get_id());
        // Waiting releases mu, so both workers can get here and be held together.
        cv.wait(lock, [&] { return release; });
        return UriResponse{200, {}, RawBytes{1}};
      },
      kPool);

  std::vector<std::future<UriResponse>> replies(kSenders * kEach);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      // Each sender writes its own block of slots, so the vector needs no lock: sender 2 at i = 5
      // fills slot 205.
      for (int i = 0; i < kEach; ++i) replies[s * kEach + i] = shell.front.request("manage", audio_request());
    });
  }
  for (auto& t : senders) t.join();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();

  int ok = 0, busy = 0;
  for (auto& reply : replies) {
    auto response = reply.get();
    if (response.status == 200) {
      ++ok;
      EXPECT_EQ(response.body, RawBytes{1});
    } else {
      EXPECT_EQ(response.status, 503);
      EXPECT_TRUE(response.body.empty());
      ++busy;
    }
  }
  EXPECT_EQ(ok + busy, kSenders * kEach);
  // What fits: one job in each worker plus a full queue, give or take the
  // workers not having picked theirs up yet.
  EXPECT_GE(ok, int(kPool.queue_capacity));
  // With two workers and eight queue places, 8 to 10 of the 500 requests are served and the other
  // 490 to 492 get 503.
  EXPECT_LE(ok, int(kPool.threads + kPool.queue_capacity));
  EXPECT_LE(builder_threads.size(), kPool.threads);
}

TEST_F(KeptAudioTest, ASlowBuilderUnderManySendersLosesNoAnswer) {
  constexpr int kSenders = 5;
  constexpr int kEach = 100;
  std::atomic<int> built{0};
  start(
      [&](const UriRequest&) {
        // Slows the workers so that the senders can outrun them. Unlike in the burst above, the
        // queue drains meanwhile, so the number served is not fixed.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        built.fetch_add(1);
        return UriResponse{200, {}, {}};
      },
      KeptAudioPoolOptions{2, 16});

  std::vector<std::future<UriResponse>> replies(kSenders * kEach);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) replies[s * kEach + i] = shell.front.request("manage", audio_request());
    });
  }
  for (auto& t : senders) t.join();
  int ok = 0;
  for (auto& reply : replies) {
    int status = reply.get().status;
    EXPECT_TRUE(status == 200 || status == 503) << status;
    ok += status == 200;
  }
  // built is raised before the response is returned, so it is final once all replies are in.
  // Equality shows that no built response was lost or replaced by a 503.
  EXPECT_EQ(ok, built.load());
  EXPECT_GT(ok, 0);
}

TEST_F(KeptAudioTest, FailuresAreAnsweredWithStatusesNotLost) {
  start([](const UriRequest& request) -> UriResponse {
    if (request.uri.ends_with("/bad")) throw std::runtime_error("no such clip");
    return UriResponse{200, {}, {}};
  });
  struct Case {
    std::string uri;
    int status;
  };
  // 500 means that code ran and threw; 404 means that no scheme matched, which includes a URI
  // without a scheme.
  const std::vector<Case> cases = {
      {"brindor-audio://localhost/bad", 500},  // the builder throws
      {"BRINDOR-AUDIO://localhost/ok", 200},   // scheme names ignore case
      {"throwing://x", 500},                   // a scheme handler that throws
      {"nosuch://x", 404},
      {"no scheme at all", 404},
  };
  for (const auto& c : cases) {
    UriRequest request;
    request.uri = c.uri;
    EXPECT_EQ(shell.front.request("manage", request).get().status, c.status) << c.uri;
  }
}

TEST(KeptAudioDetached, ARequestWithoutAShellIsAnswered503) {
  // No shell was ever built on this front end, so it has to answer by itself; otherwise get()
  // would block.
  HeadlessFrontEnd front;
  EXPECT_EQ(front.request("manage", audio_request()).get().status, 503);
}

}  // namespace
}  // namespace brindor::shell
