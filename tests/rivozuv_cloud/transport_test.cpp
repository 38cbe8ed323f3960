/*
 * Sends requests through the direct and the relay transport to an HTTPS server on the loopback
 * address and compares what the server recorded with what each transport may send. The direct one
 * carries the key, the relay one the kind of run instead. Calls that get no status end in one of
 * three words, "connect", "timeout" or "transport"; once a status has arrived it is kept, even if
 * the body is unusable.
 */
#include "rivozuv_cloud/transport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "https_peer.h"
#include "support/ports.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud {
namespace {

using brindor::testing::TempDir;
using testing::HttpsPeer;
using util::Json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Bytes a text body would never hold, so that nothing is re-encoded on the way.
constexpr char kBodyBytes[] = "{\"model\":\"m\",\"t\":\"caf\xc3\xa9\"}\n\x00\xff";
// The length is given explicitly because the bytes contain a NUL, at which a plain C string would
// end. The subtraction drops the literal's own terminator.
const std::string kBody(kBodyBytes, sizeof(kBodyBytes) - 1);

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so no test talks to a server that failed to start.
    if (!peer_.failure().empty()) GTEST_SKIP() << "no loopback HTTPS peer: " << peer_.failure();
  }
  Endpoints endpoints() const { return Endpoints{.api_base = peer_.base(), .ca_file = peer_.ca_file().string()}; }
  std::string host() const { return peer_.base().substr(std::string_view("https://").size()); }

  // Must stay above peer_, which takes this folder's path when it is built and is destroyed before
  // it.
  TempDir dir_;
  HttpsPeer peer_{dir_.path()};
};

TEST_F(TransportTest, DirectSendsOnlyItsHeadersInOrderAndTheBodyAsItIs) {
  auto client = http_client(endpoints());
  ASSERT_TRUE(client);
  HttpTransport transport(std::move(*client), endpoints().messages_url());
  auto reply = transport.send("sk-test-0123", kBody, true);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (CallReply{200, Json::parse(R"({"ok":true,"path":"/v1/messages"})")}));

  const auto seen = peer_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/messages");
  // The whole list is compared, so an added default header, a changed order or a different case in
  // a name fails the test.
  EXPECT_EQ(seen[0].headers, (Headers{{"Host", host()},
                                      {"x-api-key", "sk-test-0123"},
                                      {"anthropic-version", "2023-06-01"},
                                      {"content-type", "application/json"},
                                      {"Content-Length", std::to_string(kBody.size())}}));
  EXPECT_EQ(seen[0].body, kBody);
}

TEST_F(TransportTest, RelaySendsItsHeadersAndTheRunKindButNeverAKey) {
  auto transport = RelayTransport::create(peer_.base() + "/relay", endpoints());
  ASSERT_TRUE(transport);
  // The order matters: the first recorded request is expected to say "now" and the second
  // "scheduled".
  for (bool run_now : {true, false}) {
    auto reply = transport->send("sk-must-not-travel", kBody, run_now);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
  }
  const auto seen = peer_.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].path, "/relay");
    EXPECT_EQ(seen[i].headers, (Headers{{"Host", host()},
                                        {"x-brindor-client", "brindor-rivozuv/1"},
                                        {"x-brindor-run", i == 0 ? "now" : "scheduled"},
                                        {"content-type", "application/json"},
                                        {"Content-Length", std::to_string(kBody.size())}}));
    EXPECT_EQ(seen[i].body, kBody);
  }
}

TEST_F(TransportTest, NoAnswerGivesAFailureWordAnAnswerKeepsItsStatus) {
  auto closed = brindor::testing::reserve_port();  // leased: nothing listens there
  std::string why;
  ASSERT_TRUE(testing::make_certificate(dir_.path(), "stranger", why)) << why;

  struct Case {
    const char* name;
    std::string url;
    Endpoints endpoints;
    CallResult result;
  };
  Endpoints quick = endpoints();
  // Shortened so that the silent server case ends after a second and a half.
  quick.timeout = std::chrono::milliseconds(1500);
  Endpoints system_store = endpoints();
  // With no file named, the system's store decides, and it does not know the certificate made for
  // this test.
  system_store.ca_file.clear();
  Endpoints other_ca = endpoints();
  other_ca.ca_file = (dir_.path() / "stranger.pem").string();
  // Failures up to and including the TLS handshake are "connect". The plain http case aims at the
  // closed port on purpose: an attempted connection would give "connect", so "transport" shows
  // that the scheme was refused first. A cut or HTML body still gives a reply, with its status and
  // a null JSON value.
  const std::vector<Case> cases = {
      {"closed port", fmt::format("https://127.0.0.1:{}/", closed.port()), endpoints(),
       std::unexpected(std::string("connect"))},
      {"unresolved host", "https://no-such-host.invalid/", endpoints(), std::unexpected(std::string("connect"))},
      {"certificate not trusted by the system", peer_.base() + "/", system_store,
       std::unexpected(std::string("connect"))},
      {"certificate of another issuer", peer_.base() + "/", other_ca, std::unexpected(std::string("connect"))},
      {"silent server", peer_.base() + "/silent", quick, std::unexpected(std::string("timeout"))},
      {"reset inside the status line", peer_.base() + "/reset", endpoints(),
       std::unexpected(std::string("transport"))},
      {"plain http is refused", fmt::format("http://127.0.0.1:{}/", closed.port()), endpoints(),
       std::unexpected(std::string("transport"))},
      {"body cut after the head", peer_.base() + "/cut", endpoints(), CallReply{200, Json()}},
      {"HTML body", peer_.base() + "/html", endpoints(), CallReply{503, Json()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = RelayTransport::create(c.url, c.endpoints);
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->send("", "{}", false), c.result);
  }
}

// Needs no server, so it uses TEST without the fixture; GoogleTest does not let TEST and TEST_F
// share a suite name, hence the different one.
TEST(CallResult, HeaderLineBreaksAreNeverSent) {
  auto client = http_client(Endpoints{});
  ASSERT_TRUE(client);
  HttpTransport transport(std::move(*client), "https://127.0.0.1:9/v1/messages");
  EXPECT_EQ(transport.send("sk-a\r\nx-injected: 1", "{}", true), std::unexpected(std::string("transport")));
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
