/*
 * Exercises the web client over real HTTPS against a local peer that plays a scripted list of
 * replies and records what it was sent. Tests write the script first, start the peer, post to it
 * and then compare the recorded requests with what the caller passed in. Replies are used up in
 * order, so the posts of a test must follow the order of its script. File chunking and Retry-After
 * parsing are also checked directly, and the last test drives a whole delivery through initiate,
 * upload and finalize.
 */
#include "report_intake/http.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/posix/process.h"
#include "report_intake/protocol.h"
#include "support/intake_peer.h"
#include "support/temp_home.h"
#include "util/sha256.h"
#include "util/uuid.h"

namespace brindor::report_intake::http {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using testing::write_file;

// Hashes the bytes in one update and gives lower-case hex, the form in which the peer's records
// and the frozen attachment state their digests.
std::string sha256_hex(std::string_view bytes) {
  util::Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  auto d = sha.finish();
  return util::lower_hex(d.data(), d.size());
}

// The HTTPS intake stand-in, with a client that trusts its certificate.
class Peer : public testing::IntakePeer {
 public:
  using IntakePeer::IntakePeer;
  WebClient client() const { return WebClient::create({.ca_file = cert().string()}); }
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would go on without a peer. It also declares the peer in the
// test's own scope, which keeps it alive until the test ends. Scripts can be passed despite their
// commas because json::array's parentheses enclose them.
#define START_PEER(name, dir, script)                                        \
  Peer name(dir, script);                                                    \
  if (!name.up()) GTEST_SKIP() << "the HTTPS peer (python3, openssl) did not start"

// The headers of a recorded request other than those libcurl adds itself.
std::vector<std::pair<std::string, std::string>> our_headers(const json& request) {
  // A list of pairs and not a map, so that comparisons also catch a changed order, a repeated
  // header or an extra one.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : request["headers"]) {
    const std::string name = h[0];
    if (name == "Host" || name == "Accept") continue;
    out.emplace_back(name, h[1]);
  }
  return out;
}

TEST(WebClient, JsonPostCarriesExactlyOurHeadersAndTheBody) {
  TempDir dir;
  START_PEER(peer, dir.path(), json::array({{{"status", 201}, {"body", "{\"ok\":true}"}}}));
  auto client = peer.client();
  const std::string body = R"({"v":2,"session":"s"})";
  auto r = client.post_json(peer.url("/v1/reports"), {{"idempotency-key", "k1"}, {"x-brindor-sender", "s1"}}, body);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "{\"ok\":true}");
  EXPECT_FALSE(r->truncated);
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/v1/reports");
  EXPECT_EQ(requests[0]["body"], body);
  // The expected order is the client's own two headers, then the caller's in the order given, then
  // the length. Any further header that the client let through would make the lists differ.
  EXPECT_EQ(our_headers(requests[0]), (std::vector<std::pair<std::string, std::string>>{
                                          {"Content-Type", "application/json"},
                                          {"x-brindor-client", "brindor-report/2"},
                                          {"idempotency-key", "k1"},
                                          {"x-brindor-sender", "s1"},
                                          {"Content-Length", std::to_string(body.size())}}));
}

TEST(WebClient, StreamsTheFormWithAFreshBoundaryAndAnExactLength) {
  TempDir dir;
  START_PEER(peer, dir.path(), json::array({{{"status", 204}}, {{"status", 204}}}));
  std::string content(300'000, '\0');
  // 251 is prime and 7919 is no multiple of it, so the bytes run through all values from 0 to 250,
  // including NUL, CR and LF, and repeat every 251 bytes. The file is also longer than one chunk
  // of 262,144 bytes, so a chunk lost, repeated or altered as text would change the digest.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) % 251);
  const fs::path file = dir.path() / "diagnostics.zip";
  write_file(file, content);
  const FilePart part{file, "application/zip", "diagnostics.zip", content.size()};
  const std::vector<FormField> fields = {{"key", "uploads/ab/cd"}, {"policy", "eyJ4IjoxfQ=="}, {"x-amz-signature", "f00"}};
  auto client = peer.client();
  // The same form is posted twice so that the two boundaries can be compared below.
  for (int i = 0; i < 2; ++i) {
    auto r = client.post_form(peer.url("/store"), fields, part);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 204);
  }
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::set<std::string> boundaries;
  for (const auto& request : requests) {
    ASSERT_TRUE(request.contains("form")) << request.dump();
    const auto& form = request["form"];
    const std::string boundary = form["boundary"];
    boundaries.insert(boundary);
    EXPECT_TRUE(boundary.starts_with("brindor-")) << boundary;
    // The prefix "brindor-" is 8 characters long and 32 more follow it.
    EXPECT_EQ(boundary.size(), 8u + 32u);
    // json::array keeps this a list of pairs; a plain braced list of string-keyed pairs would
    // become an object and lose the order of the fields.
    EXPECT_EQ(form["fields"], json::array({{"key", "uploads/ab/cd"}, {"policy", "eyJ4IjoxfQ=="},
                                           {"x-amz-signature", "f00"}}));
    ASSERT_EQ(form["files"].size(), 1u);
    EXPECT_EQ(form["files"][0]["name"], "file");
    EXPECT_EQ(form["files"][0]["filename"], "diagnostics.zip");
    EXPECT_EQ(form["files"][0]["content_type"], "application/zip");
    EXPECT_EQ(form["files"][0]["size"], 300'000);
    EXPECT_EQ(form["files"][0]["sha256"], sha256_hex(content));
    // The body is the head with the fields, the file's bytes and the tail. Both the length the
    // peer received and the Content-Length header must equal this sum, so a change to form_head or
    // form_tail has to keep the announced length in step.
    const size_t length = form_head(boundary, fields, part).size() + content.size() + form_tail(boundary).size();
    EXPECT_EQ(request["body_len"], length);
    EXPECT_EQ(our_headers(request), (std::vector<std::pair<std::string, std::string>>{
                                        {"Content-Type", "multipart/form-data; boundary=" + boundary},
                                        {"Content-Length", std::to_string(length)}}));
  }
  EXPECT_EQ(boundaries.size(), 2u);
}

TEST(WebClient, ReadsTheFileInChunksOfAQuarterMebibyte) {
  TempDir dir;
  const fs::path file = dir.path() / "f.bin";
  write_file(file, std::string(300'000, 'z'));
  auto [sender, receiver] = util::make_bounded<Chunk>(kChunksInFlight);
  // Nothing is received until this call returns, so the channel must have room for both chunks of
  // the file.
  file_stream(util::UniqueFd(::open(file.c_str(), O_RDONLY)), 300'000, sender);
  // The loop below runs until recv has nothing more to give, so the test gives up its own sender
  // first.
  sender.reset();
  std::vector<size_t> sizes;
  while (auto chunk = receiver.recv()) sizes.push_back(std::get<std::string>(*chunk).size());
  // 300,000 bytes make one full chunk of 262,144 and a rest of 37,856.
  EXPECT_EQ(sizes, (std::vector<size_t>{262'144, 37'856}));

  // A file shorter than announced ends with the failure, after what it had.
  auto [short_sender, short_receiver] = util::make_bounded<Chunk>(kChunksInFlight);
  file_stream(util::UniqueFd(::open(file.c_str(), O_RDONLY)), 400'000, short_sender);
  short_sender.reset();
  auto first = short_receiver.recv();
  ASSERT_TRUE(first && std::holds_alternative<std::string>(*first));
  // The second item must already be the failure: the 37,856 bytes left after the first full chunk
  // do not arrive as a chunk of their own.
  auto second = short_receiver.recv();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(std::holds_alternative<ReadFailed>(*second));
}

TEST(WebClient, AShrunkFileFailsThePostAndAPlainAddressIsNeverSent) {
  TempDir dir;
  START_PEER(peer, dir.path(), json::array());
  const fs::path file = dir.path() / "audio.m4a";
  write_file(file, std::string(200'000, 'a'));
  auto client = peer.client();
  // The part announces 300,000 bytes but the file holds 200,000, so the promised length cannot be
  // met and the post has to end in an error.
  auto r = client.post_form(peer.url("/store"), {{"key", "k"}}, FilePart{file, "audio/mp4", "audio.m4a", 300'000});
  EXPECT_FALSE(r.has_value());
  auto missing = client.post_form(peer.url("/store"), {}, FilePart{dir.path() / "gone", "audio/mp4", "gone", 5});
  EXPECT_FALSE(missing.has_value());
  // The two failed uploads may or may not have been recorded, so the count is taken here and
  // compared afterwards instead of being expected to be zero.
  const size_t before = peer.requests().size();
  EXPECT_FALSE(client.post_json(fmt::format("http://127.0.0.1:{}/v1/reports", peer.port()), {}, "{}").has_value());
  EXPECT_EQ(peer.requests().size(), before);
  // A client built without the peer's certificate does not trust it.
  EXPECT_FALSE(WebClient::create().post_json(peer.url("/v1/reports"), {}, "{}").has_value());
}

TEST(WebClient, RedirectsComeBackAndBodiesAreCapped) {
  TempDir dir;
  // One reply for each post below: the redirect and two bodies for post_json, then two bodies for
  // post_form. The pairs sit on either side of a limit, 65,536 bytes for the JSON posts and 16,384
  // for the uploads; a body of exactly the limit is whole, one byte more is truncated.
  START_PEER(peer, dir.path(),
             json::array({{{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}},
                          {{"status", 200}, {"body_bytes", 65'536}},
                          {{"status", 200}, {"body_bytes", 65'537}},
                          {{"status", 400}, {"body_bytes", 16'384}},
                          {{"status", 400}, {"body_bytes", 16'385}}}));
  auto client = peer.client();
  auto redirected = client.post_json(peer.url("/v1/reports"), {}, "{}");
  ASSERT_TRUE(redirected.has_value());
  EXPECT_EQ(redirected->status, 302);
  auto whole = client.post_json(peer.url("/v1/reports"), {}, "{}");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->body.size(), 65'536u);
  EXPECT_FALSE(whole->truncated);
  auto cut = client.post_json(peer.url("/v1/reports"), {}, "{}");
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->truncated);
  // Only an upper bound, since a cut body need not be filled up to the limit.
  EXPECT_LE(cut->body.size(), 65'536u);
  const fs::path file = dir.path() / "f";
  write_file(file, "abc");
  const FilePart part{file, "application/zip", "f", 3};
  auto upload_whole = client.post_form(peer.url("/store"), {}, part);
  ASSERT_TRUE(upload_whole.has_value());
  EXPECT_FALSE(upload_whole->truncated);
  EXPECT_EQ(upload_whole->body.size(), 16'384u);
  auto upload_cut = client.post_form(peer.url("/store"), {}, part);
  ASSERT_TRUE(upload_cut.has_value());
  EXPECT_TRUE(upload_cut->truncated);
  auto requests = peer.requests();
  // Five posts must give five requests; following the redirect would have added a sixth.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1]["path"], "/v1/reports");  // the redirect's location was never asked for
}

TEST(WebClient, RetryAfterIsReadStrictly) {
  struct Case {
    std::string header;
    std::optional<uint64_t> seconds;
  };
  // Surrounding spaces and a single plus sign are accepted, anything else besides digits is not.
  // The largest 64-bit value still parses, and one more gives no value instead of wrapping around.
  // An HTTP date counts as no value too.
  const Case cases[] = {
      {"120", 120},          {"+5", 5},       {" 7 ", 7},         {"0", 0},
      {"18446744073709551615", 18'446'744'073'709'551'615ULL},    {"18446744073709551616", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},            {"-5", std::nullopt},
      {"", std::nullopt},    {"5\xc3\xa9", std::nullopt},          {"++5", std::nullopt},
      {"5 5", std::nullopt}, {"+", std::nullopt},                  {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_seconds(c.header), c.seconds) << c.header;

  TempDir dir;
  json script = json::array();
  // These values go through a real response as well. The array of expected results further down is
  // matched by index, so both must keep the same order and length.
  const char* on_the_wire[] = {"120", "+5", "Wed, 21 Oct 2015 07:28:00 GMT", "-5", ""};
  for (const char* v : on_the_wire) script.push_back({{"status", 429}, {"headers", {{"Retry-After", v}}}});
  START_PEER(peer, dir.path(), script);
  auto client = peer.client();
  const std::optional<uint64_t> expected[] = {120, 5, std::nullopt, std::nullopt, std::nullopt};
  for (size_t i = 0; i < std::size(expected); ++i) {
    auto r = client.post_json(peer.url("/v1/reports"), {}, "{}");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(r->retry_after_seconds, expected[i]) << on_the_wire[i];
  }
}

TEST(Deliver, AWholeReportReachesTheLocalIntakeService) {
  TempDir dir;
  // The script is written before the peer has a port, so the URLs carry {port}; the upload and
  // finalize requests arrive only if it has been replaced by then. By the reply's own server_time,
  // the session has ten minutes left until expires_at.
  const json initiate = {
      {"state", "upload"},
      {"session", "sess-9"},
      {"finalize_url", "https://127.0.0.1:{port}/v1/reports/finalize"},
      {"server_time", 1'767'225'600},
      {"expires_at", "2026-01-01T00:10:00Z"},
      {"uploads", json::array({{{"kind", "diagnostics"},
                                {"url", "https://127.0.0.1:{port}/store"},
                                {"attachment_id", "att-d"},
                                {"fields", {{"key", "r/1/diagnostics.zip"}, {"Content-Type", "application/zip"}}}}})}};
  START_PEER(peer, dir.path(),
             json::array({{{"status", 200}, {"body", initiate.dump()}},
                          {{"status", 204}},
                          {{"status", 201}, {"body", R"({"code":"K7QX-2M9A"})"}}}));
  const std::string zip = std::string("PK\x03\x04", 4) + std::string(70'000, 'd');
  write_file(dir.path() / "diagnostics.zip", zip);
  // Describing the file records its digest, so the file must be written first and stay unchanged
  // until it is uploaded.
  auto frozen = submission::describe(dir.path(), "diagnostics.zip", submission::AttachmentKind::Diagnostics);
  ASSERT_TRUE(frozen.has_value());
  auto report = submission::Submission::create(submission::WireKind::Idea, "dark mode please",
                                               {"1.0.0", "Debian 12", "small", std::nullopt}, {*frozen}, 1);
  auto client = peer.client();
  auto outcome = protocol::deliver(client, peer.url("/v1/reports"), report, dir.path());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
  // The code comes from the finalize reply, the last of the three.
  EXPECT_EQ(*outcome, (protocol::Delivered{"K7QX-2M9A", true}));
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["path"], "/v1/reports");
  // The body was recorded as text and is parsed again here. The digest announced when the delivery
  // starts must be the one taken when the file was described, and the uploaded bytes are hashed
  // separately below.
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>())["attachments"][0]["sha256"], frozen->sha256);
  EXPECT_EQ(requests[1]["path"], "/store");
  EXPECT_EQ(requests[1]["form"]["files"][0]["sha256"], sha256_hex(zip));
  // The reply listed key first, but a json object keeps its names sorted, and "Content-Type" sorts
  // before "key". The form fields are expected in that order.
  EXPECT_EQ(requests[1]["form"]["fields"],
            json::array({{"Content-Type", "application/zip"}, {"key", "r/1/diagnostics.zip"}}));
  EXPECT_EQ(requests[2]["path"], "/v1/reports/finalize");
  // Compared as text, so the order of the names counts too; the session is the one handed out by
  // the first reply.
  EXPECT_EQ(requests[2]["body"], R"({"v":2,"session":"sess-9"})");
}

}  // namespace
}  // namespace brindor::report_intake::http
