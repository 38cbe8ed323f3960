/*
 * Calls list and run against a scripted local HTTP server and checks both outcomes of the
 * std::expected they return: the parsed JSON, or an error string that names the request and the
 * cause. Replies are scripted per path, so a test that calls both functions registers both paths.
 * A server lives as long as its scope, which is how one test gets an address that nobody answers
 * any more.
 */
#include "models/edge_cases.h"

#include <string>

#include "dev_tools_fixture.h"
#include "support/scripted_http_server.h"

namespace brindor::models::edge_cases {
namespace {

using brindor::testing::HttpRoute;
using brindor::testing::ScriptedHttpServer;
using EdgeCases = models::testing::DevBuildTest;

HttpRoute json(unsigned status, std::string body) { return HttpRoute{.status = status, .body = std::move(body)}; }

TEST_F(EdgeCases, BodiesOfAnyJsonKindAreAnsweredUnchanged) {
  for (std::string body : {"null", "42.5", "[1,\"two\",{\"three\":3}]", "{\"incidents\":[],\"zeta\":1,\"alpha\":null}"}) {
    ScriptedHttpServer server({{"/eval/edge_cases", json(200, body)}, {"/eval/edge_cases/run", json(200, body)}});
    auto listed = list(server.address());
    auto ran = run(server.address(), "current");
    // Tests that the call succeeded, not that the value is truthy: for the body null the result
    // must hold a JSON null and still count as success.
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*listed, util::Json::parse(body)) << body;
    EXPECT_EQ(*ran, util::Json::parse(body)) << body;
  }
}

TEST_F(EdgeCases, FailuresNameTheRequestAndTheCause) {
  struct Case {
    HttpRoute route;
    std::string list_error;  // prefix
    std::string run_error;
  };
  const Case cases[] = {
      {json(200, ""), "edge_cases parse: ", "edge_cases run parse: "},
      {json(200, "{\"results\":"), "edge_cases parse: ", "edge_cases run parse: "},
      // A refusal's body is never parsed: not JSON here, still the status error.
      {json(404, "<html>gone"), "GET /eval/edge_cases: HTTP 404 Not Found", "POST /eval/edge_cases/run: HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server({{"/eval/edge_cases", c.route}, {"/eval/edge_cases/run", c.route}});
    auto listed = list(server.address());
    auto ran = run(server.address(), "current");
    ASSERT_FALSE(listed);
    ASSERT_FALSE(ran);
    EXPECT_TRUE(listed.error().starts_with(c.list_error)) << listed.error();
    EXPECT_TRUE(ran.error().starts_with(c.run_error)) << ran.error();
    // The parse errors end in the parser's own text, so they are compared by prefix alone. The 404
    // message is complete, and equality also shows that the body, "<html>gone", is not appended to
    // it.
    if (c.route.status == 404) {
      EXPECT_EQ(listed.error(), c.list_error);
      EXPECT_EQ(ran.error(), c.run_error);
    }
  }
}

TEST_F(EdgeCases, ADownSidecarFailsWithTheTransportError) {
  std::string address;
  {
    // The inner scope destroys the server before list and run are called, so the address is copied
    // out to a string that outlives it.
    ScriptedHttpServer gone({});
    address = gone.address();
  }
  auto listed = list(address);
  auto ran = run(address, "current");
  ASSERT_FALSE(listed);
  ASSERT_FALSE(ran);
  EXPECT_TRUE(listed.error().starts_with("GET /eval/edge_cases failed: ")) << listed.error();
  EXPECT_TRUE(ran.error().starts_with("POST /eval/edge_cases/run failed: ")) << ran.error();
}

TEST_F(EdgeCases, TheRunSendsExactlyTheSettingsWithTheToken) {
  ScriptedHttpServer server({{"/eval/edge_cases/run", json(200, "{}")}});
  ASSERT_TRUE(run(server.address(), "incident_era"));
  const auto seen = server.requests();
  // Has to be an ASSERT, because seen[0] below would read past the end of an empty list. A retry
  // that sent the POST twice would fail here too.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // Compared as raw text, so an extra field or a blank after the colon would fail.
  EXPECT_EQ(seen[0].body, R"({"settings":"incident_era"})");
  EXPECT_TRUE(seen[0].headers.contains("x-brindor-token"));
}

}  // namespace
}  // namespace brindor::models::edge_cases
