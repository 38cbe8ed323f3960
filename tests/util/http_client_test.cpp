/*
 * Drives the HTTP client against a scripted server and checks both ends of the exchange: the reply
 * or typed error that send returns, and the request the server recorded. A test that needs a
 * server starts its own with a table of routes and builds its URLs from the address that server
 * reports. server.requests() is read only after send has returned. The redaction test needs no
 * server, since it just formats a request.
 */
#include "util/http_client.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/ports.h"
#include "support/scripted_http_server.h"

namespace brindor::util {
namespace {

using testing::HttpRoute;
using testing::ScriptedHttpServer;

// ASSERT_TRUE cannot be used in a function that returns a value, hence EXPECT_TRUE. The client is
// moved out to the caller; as a temporary it lives to the end of the full expression, long enough
// for one send.
HttpClient make_client(HttpClientOptions options = {}) {
  auto client = HttpClient::create(std::move(options));
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

TEST(HttpClient, PostsJsonWithHeadersAndReadsTheReply) {
  ScriptedHttpServer server({{"/batch", HttpRoute{.status = 201, .body = R"({"ok":true})"}}});
  HttpRequest req{.method = "POST", .url = fmt::format("http://{}/batch", server.address())};
  req.set_json(nlohmann::json{{"b", 1}, {"a", "x"}});
  // The flag marks the value as sensitive. That affects what describe and error messages show, not
  // what goes over the wire, so the server must still see the real value.
  req.add_header("Authorization", "Bearer s3cret", true);

  auto reply = make_client().send(req);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, R"({"ok":true})");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The object was built with b first; nlohmann::json keeps keys sorted, so a is written first.
  EXPECT_EQ(seen[0].body, R"({"a":"x","b":1})");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer s3cret");
  // curl can add "Expect: 100-continue" to a request with a body and then wait for an interim
  // reply; the client must not let that header out.
  EXPECT_FALSE(seen[0].headers.contains("expect"));
}

// A 1xx is interim, not a reply: curl waits past it for the final one.
TEST(HttpClient, AnyFinalStatusIsAReplyNotAnError) {
  for (unsigned status : {204u, 300u, 404u, 429u, 500u}) {
    SCOPED_TRACE(status);
    // A 204 reply may carry no body, so its route gets an empty one.
    ScriptedHttpServer server({{"/", HttpRoute{.status = status, .body = status == 204 ? "" : "no"}}});
    auto reply = make_client().send({.url = fmt::format("http://{}/", server.address())});
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->status, static_cast<long>(status));
  }
}

TEST(HttpClient, FailuresAreTyped) {
  // The head is held back for 2000 ms, far past the 300 ms limit of the time-out case. The
  // https-only case uses the same address but has to fail on its scheme, as InvalidUrl.
  ScriptedHttpServer slow({{"/", HttpRoute{.head_delay = std::chrono::milliseconds(2000)}}});
  auto lease = testing::reserve_port();  // leased, so nothing listens there

  struct Case {
    const char* name;
    HttpClientOptions options;
    std::string url;
    HttpErrorKind kind;
  };
  // The .invalid top-level domain is reserved and never registered, which makes the last case fail
  // at name lookup rather than at connecting.
  const std::vector<Case> cases = {
      {"time-out", {.timeout = std::chrono::milliseconds(300)}, fmt::format("http://{}/", slow.address()),
       HttpErrorKind::Timeout},
      {"refused", {}, fmt::format("http://127.0.0.1:{}/", lease.port()), HttpErrorKind::Connect},
      {"empty url", {}, "", HttpErrorKind::InvalidUrl},
      {"other scheme", {}, "ftp://127.0.0.1/", HttpErrorKind::InvalidUrl},
      {"https only", {.https_only = true}, fmt::format("http://{}/", slow.address()), HttpErrorKind::InvalidUrl},
      {"unresolvable", {}, "http://no-such-host.invalid/", HttpErrorKind::Resolve},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req{.method = "POST", .url = c.url};
    req.add_header("X-Key", "phc_sensitive", true);
    auto reply = make_client(c.options).send(req);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, c.kind) << reply.error().message;
    // Whatever the kind of failure, the message must not quote the sensitive value.
    EXPECT_EQ(reply.error().message.find("phc_sensitive"), std::string::npos);
  }
}

TEST(HttpClient, PlainHeadersSendOnlyTheRequestsOwn) {
  ScriptedHttpServer server({{"/", HttpRoute{.body = "{}"}}});
  HttpRequest req{.method = "POST", .url = fmt::format("http://{}/", server.address()), .body = "x=1"};
  req.add_header("x-one", "1");
  ASSERT_TRUE(make_client({.plain_headers = true}).send(req));
  ASSERT_TRUE(make_client().send(req));

  // Requests are compared in the order they were sent: index 0 used plain_headers, index 1 the
  // default options.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  auto names = [](const testing::HttpSeen& s) {
    std::vector<std::string> out;
    for (const auto& [name, value] : s.headers) out.push_back(name);
    return out;
  };
  // The whole list is compared, so one extra header from the client fails the test, not just a
  // missing one.
  EXPECT_EQ(names(seen[0]), (std::vector<std::string>{"content-length", "host", "x-one"}));
  // Without it curl adds its own.
  EXPECT_TRUE(seen[1].headers.contains("accept"));
  EXPECT_TRUE(seen[1].headers.contains("content-type"));
}

TEST(HttpClient, AFailureAfterTheWholeHeadKeepsTheStatus) {
  // The two routes fail on either side of the head. /cut sends status 207 and the start of a body,
  // then drops the connection, so the error is Transport and still carries 207. /late sends
  // nothing before the 300 ms limit, so the error is Timeout and its status stays 0.
  ScriptedHttpServer server({{"/cut", HttpRoute{.status = 207, .pieces = {{std::chrono::milliseconds(0), "{\"a\""}},
                                                 .drop_after_pieces = true}},
                             {"/late", HttpRoute{.head_delay = std::chrono::milliseconds(2000)}}});
  auto cut = make_client().send({.url = fmt::format("http://{}/cut", server.address())});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, HttpErrorKind::Transport);
  EXPECT_EQ(cut.error().status, 207);

  auto late = make_client({.timeout = std::chrono::milliseconds(300)})
                  .send({.url = fmt::format("http://{}/late", server.address())});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, HttpErrorKind::Timeout);
  EXPECT_EQ(late.error().status, 0);
}

TEST(HttpClient, AHeaderWithALineBreakIsNeverSent) {
  ScriptedHttpServer server({{"/", HttpRoute{}}});
  // Written out raw, the first value would end its line and start a second header. The second
  // value shows that a bare line feed is refused as well, without a carriage return.
  for (const char* value : {"a\r\nx-injected: 1", "a\nb"}) {
    SCOPED_TRACE(value);
    HttpRequest req{.method = "POST", .url = fmt::format("http://{}/", server.address())};
    req.add_header("x-key", value, true);
    auto reply = make_client().send(req);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpErrorKind::Setup);
    EXPECT_EQ(reply.error().message.find(value), std::string::npos);
  }
  // The refusal comes before anything is sent: after both values the server has recorded no
  // request.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, DescribeRedactsSensitiveHeaders) {
  HttpRequest req{.method = "POST", .url = "https://example.test/i"};
  req.set_json(nlohmann::json::object());
  req.add_header("Authorization", "Bearer s3cret", true);
  // Content-Type comes first because set_json ran before add_header. The redacted header keeps its
  // name and loses its whole value, scheme word included.
  EXPECT_EQ(describe(req),
            "POST https://example.test/i [Content-Type: application/json, Authorization: <redacted>]");
}

TEST(HttpClient, OneClientServesManyRequests) {
  ScriptedHttpServer server({{"/a", HttpRoute{.body = "A"}}, {"/b", HttpRoute{.status = 500, .body = "B"}}});
  auto client = make_client();
  // Alternating a plain request with a POST that gets a 500 shows that nothing from one exchange
  // changes the result of the next. Three rounds of two requests make the six counted at the end.
  for (int i = 0; i < 3; ++i) {
    auto a = client.send({.url = fmt::format("http://{}/a", server.address())});
    auto b = client.send({.method = "POST", .url = fmt::format("http://{}/b", server.address()), .body = "x"});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "A");
    EXPECT_EQ(b->status, 500);
  }
  EXPECT_EQ(server.requests().size(), 6u);
}

}  // namespace
}  // namespace brindor::util
