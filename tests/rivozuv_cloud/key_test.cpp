// The developer's key goes into its request header and nowhere else: not a
// log line, not an error word, not a file of the data folder. And what the
// cloud run keeps there is owner-only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "https_peer.h"
#include "log_capture.h"
#include "paths_once.h"
#include "platform/sim/sim_keychain.h"
#include "rivozuv_cloud/route.h"
#include "rivozuv_cloud/sent_log.h"
#include "rivozuv_cloud/state.h"
#include "rivozuv_cloud/transport.h"
#include "support/ports.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "sk-ant-secret-5f3a9c";

TEST(ApiKey, TravelsOnlyInItsHeader) {
  testing::init_paths_once();
  brindor::testing::TempHome home;
  brindor::testing::TempDir peer_dir;
  testing::HttpsPeer peer(peer_dir.path());
  if (!peer.failure().empty()) GTEST_SKIP() << "no loopback HTTPS peer: " << peer.failure();
  testing::LogCapture logs;
  const mode_t old_mask = ::umask(0);

  platform::sim::SimKeychain keychain;
  keychain.put(kKeychainService, kKeychainAccount, std::string(kKey) + "\n");
  SystemKeys keys(keychain);
  Endpoints endpoints{.api_base = peer.base(), .ca_file = peer.ca_file().string(),
                      .timeout = std::chrono::milliseconds(1500)};
  const RouteSources sources{core::bundle::kDeveloperId, keys, endpoints, [](std::string_view) { return std::nullopt; }};
  const Route route = current_route(sources);
  ASSERT_EQ(route.kind(), Route::Kind::Direct);

  // An answer, a time-out and a refused connection, each with the key.
  auto closed = brindor::testing::reserve_port();
  std::vector<std::string> results;
  for (const std::string& url : {endpoints.messages_url(), peer.base() + "/silent",
                                "https://127.0.0.1:" + std::to_string(closed.port()) + "/v1/messages"}) {
    auto client = http_client(endpoints);
    ASSERT_TRUE(client);
    HttpTransport transport(std::move(*client), url);
    auto sent = transport.send(route.api_key(), R"({"messages":[]})", true);
    results.push_back(sent ? sent->body.dump() : sent.error());
  }
  EXPECT_EQ(results[1], "timeout");
  EXPECT_EQ(results[2], "connect");
  ASSERT_EQ(peer.requests().at(0).headers.at(1), (std::pair<std::string, std::string>{"x-api-key", std::string(kKey)}));

  // What the run keeps beside it.
  fs::create_directories(core::paths::app_data_dir());
  CloudState state;
  state.consented_at = "2026-03-01T10:00:00+01:00";
  ASSERT_TRUE(save_state(state));
  ASSERT_TRUE(append_sent_in(sent_dir(), "2026-03-01", SentRun{"2026-03-01T10:00:00+01:00", "m", "{}", 0, 0}));
  ::umask(old_mask);

  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
  for (const auto& result : results) EXPECT_EQ(result.find(kKey), std::string::npos) << result;
  for (const auto& entry : fs::recursive_directory_iterator(core::paths::app_data_dir())) {
    SCOPED_TRACE(entry.path().string());
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    if (entry.is_directory()) {
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(brindor::testing::read_file(entry.path()).find(kKey), std::string::npos);
    }
  }
  EXPECT_TRUE(fs::exists(state_path()));
  EXPECT_TRUE(fs::is_directory(sent_dir()));
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
