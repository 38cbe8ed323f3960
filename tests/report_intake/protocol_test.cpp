#include "report_intake/protocol.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "report_intake/fake_http.h"
#include "support/temp_home.h"
#include "util/base64.h"
#include "util/log.h"

namespace brindor::report_intake::protocol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using report_intake::fake::FakeHttp;
using report_intake::fake::net_error;
using report_intake::fake::reply;
using submission::AttachmentKind;
using submission::Frozen;
using submission::Submission;
using util::Json;

constexpr const char* kEndpoint = "https://intake.test/v1/reports";
constexpr const char* kFinalize = "https://intake.test/v1/reports/finalize";
constexpr const char* kDiagUrl = "https://store.test/diag";
constexpr const char* kAudioUrl = "https://store.test/audio";

std::string policy_of(const std::string& expiration) {
  const std::string doc = "{\"expiration\":\"" + expiration + "\",\"conditions\":[]}";
  return util::base64_encode(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
}

Json upload_json(const char* kind, const char* url, const char* id, Json fields = Json::object()) {
  return Json{{"kind", kind}, {"url", url}, {"attachment_id", id}, {"fields", std::move(fields)}};
}

// An "upload" initiate reply for a report with diagnostics and audio.
Json upload_reply(Json overrides = Json::object()) {
  Json r = {{"state", "upload"},
            {"session", "sess-1"},
            {"finalize_url", kFinalize},
            {"server_time", "2026-01-01T00:00:00Z"},
            {"expires_at", "2026-01-01T00:10:00Z"},
            {"uploads",
             Json::array({upload_json("diagnostics", kDiagUrl, "att-d", {{"key", "d/1"}, {"Content-Type", "application/zip"}}),
                          upload_json("audio", kAudioUrl, "att-a", {{"key", "a/1"}})})}};
  for (auto& [k, v] : overrides.items()) {
    if (v.is_null()) {
      r.erase(k);
    } else {
      r[k] = v;
    }
  }
  return r;
}

std::string s3_error(const std::string& code) {
  return "<?xml version=\"1.0\"?><Error><Code>" + code + "</Code><Message>m</Message></Error>";
}

class Entry {
 public:
  Entry() {
    testing::write_file(dir_.path() / "diagnostics.zip", std::string("PK\x03\x04", 4) + "zip-body");
    testing::write_file(dir_.path() / "audio.m4a", std::string("\0\0\0\x18" "ftypM4A ", 12) + "aac");
  }
  const fs::path& path() const { return dir_.path(); }
  Submission report(std::vector<AttachmentKind> kinds) const {
    std::vector<Frozen> frozen;
    for (auto k : kinds) {
      auto d = submission::describe(dir_.path(), submission::attachment_file(k), k);
      EXPECT_TRUE(d.has_value());
      frozen.push_back(*d);
    }
    return Submission::create(submission::WireKind::Bug, "it broke", {"1.0.0", "Debian 12", "small", std::nullopt},
                              frozen, 1'700'000'000);
  }

 private:
  testing::TempDir dir_;
};

const std::vector<AttachmentKind> kBoth = {AttachmentKind::Diagnostics, AttachmentKind::Audio};
const std::vector<AttachmentKind> kDiagOnly = {AttachmentKind::Diagnostics};

struct DeliverCase {
  const char* name;
  std::vector<AttachmentKind> attachments;
  std::vector<http::PostResult> script;
  Outcome outcome;
  std::vector<std::string> calls;  // "J <address>" or "F <address>"
  size_t sleeps = 0;
};

Outcome delivered(const char* code, bool newly) { return Delivered{code, newly}; }
Outcome failed(ReportError e, std::optional<uint16_t> status) { return std::unexpected(Failed{std::move(e), status}); }

std::string J(const char* a) { return std::string("J ") + a; }
std::string F(const char* a) { return std::string("F ") + a; }

TEST(Deliver, EveryBranchOfTheThreeSteps) {
  const std::string up = upload_reply().dump();
  const std::string code201 = R"({"code":"ABCD-1234"})";
  const std::string missing_audio = R"({"error":"upload_incomplete","missing":["att-a"]})";
  const Json soon = upload_reply({{"expires_at", "2026-01-01T00:00:59Z"}});
  const DeliverCase cases[] = {
      {"all three steps, 201", kBoth, {reply(200, up), reply(204), reply(204), reply(201, code201)},
       delivered("ABCD-1234", true), {J(kEndpoint), F(kDiagUrl), F(kAudioUrl), J(kFinalize)}},
      {"200 is not newly stored", kDiagOnly, {reply(200, up), reply(200), reply(200, code201)},
       delivered("ABCD-1234", false), {J(kEndpoint), F(kDiagUrl), J(kFinalize)}},
      {"no attachments go straight to finalize", {},
       {reply(200, upload_reply({{"uploads", Json::array()}}).dump()), reply(201, code201)},
       delivered("ABCD-1234", true), {J(kEndpoint), J(kFinalize)}},
      {"503 three times", kBoth, {reply(503), reply(503), reply(503)}, failed(Server{}, 503),
       {J(kEndpoint), J(kEndpoint), J(kEndpoint)}, 2},
      {"503 then on", kDiagOnly, {reply(503), reply(200, up), reply(204), reply(201, code201)},
       delivered("ABCD-1234", true), {J(kEndpoint), J(kEndpoint), F(kDiagUrl), J(kFinalize)}, 1},
      {"network three times", kDiagOnly, {net_error(), net_error(), net_error()}, failed(Network{}, std::nullopt),
       {J(kEndpoint), J(kEndpoint), J(kEndpoint)}, 2},
      {"500 is not retried", kDiagOnly, {reply(500)}, failed(Server{}, 500), {J(kEndpoint)}},
      {"429 with the header", kDiagOnly, {reply(429, R"({"retry_after":12})", 30)}, failed(RateLimited{30}, 429),
       {J(kEndpoint)}},
      {"429 with the body", kDiagOnly, {reply(429, R"({"retry_after":12})")}, failed(RateLimited{12}, 429),
       {J(kEndpoint)}},
      {"429 with neither", kDiagOnly, {reply(429, "busy")}, failed(RateLimited{}, 429), {J(kEndpoint)}},
      {"413 audio", kBoth, {reply(413, R"({"part":"audio"})")}, failed(TooLarge{ReportPart::Audio}, 413),
       {J(kEndpoint)}},
      {"413 empty", kBoth, {reply(413)}, failed(TooLarge{ReportPart::Body}, 413), {J(kEndpoint)}},
      {"400 mismatch of the crash", kBoth, {reply(400, R"({"reason":"attachment_mismatch","part":"crash"})")},
       failed(Attachment{ReportPart::Diagnostics}, 400), {J(kEndpoint)}},
      {"400 mismatch without a part", kBoth, {reply(400, R"({"reason":"attachment_mismatch"})")},
       failed(Rejected{}, 400), {J(kEndpoint)}},
      {"403", kBoth, {reply(403)}, failed(Server{}, 403), {J(kEndpoint)}},
      {"404", kBoth, {reply(404)}, failed(Rejected{}, 404), {J(kEndpoint)}},
      {"302 is a server failure", kBoth, {reply(302)}, failed(Server{}, 302), {J(kEndpoint)}},
      {"landed with a code", kBoth, {reply(200, R"({"state":"landed","code":"0000-ZZZZ"})")},
       delivered("0000-ZZZZ", false), {J(kEndpoint)}},
      {"landed without a code", kBoth, {reply(200, R"({"state":"landed"})")}, failed(Server{}, 200), {J(kEndpoint)}},
      {"landed with an ill-shaped code", kBoth, {reply(200, R"({"state":"landed","code":"abcd-1234"})")},
       failed(Server{}, 200), {J(kEndpoint)}},
      {"another state", kBoth, {reply(200, R"({"state":"queued"})")}, failed(Server{}, 200), {J(kEndpoint)}},
      {"truncated initiate", kBoth, {reply(200, up, {}, true)}, failed(Server{}, 200), {J(kEndpoint)}},
      {"initiate not JSON", kBoth, {reply(200, "<html>")}, failed(Server{}, 200), {J(kEndpoint)}},
      {"session too long", kBoth, {reply(200, upload_reply({{"session", std::string(257, 's')}}).dump())},
       failed(Server{}, 200), {J(kEndpoint)}},
      {"session empty", kBoth, {reply(200, upload_reply({{"session", ""}}).dump())}, failed(Server{}, 200),
       {J(kEndpoint)}},
      {"finalize address not https", kBoth,
       {reply(200, upload_reply({{"finalize_url", "http://intake.test/f"}}).dump())}, failed(Server{}, 200),
       {J(kEndpoint)}},
      {"no server time", kBoth, {reply(200, upload_reply({{"server_time", nullptr}}).dump())}, failed(Server{}, 200),
       {J(kEndpoint)}},
      {"expiry 59 s ahead starts again", kDiagOnly,
       {reply(200, soon.dump()), reply(200, up), reply(204), reply(201, code201)}, delivered("ABCD-1234", true),
       {J(kEndpoint), J(kEndpoint), F(kDiagUrl), J(kFinalize)}},
      {"expiry 59 s ahead three times", kDiagOnly,
       {reply(200, soon.dump()), reply(200, soon.dump()), reply(200, soon.dump())}, failed(Server{}, std::nullopt),
       {J(kEndpoint), J(kEndpoint), J(kEndpoint)}},
      {"no upload for the audio", kBoth,
       {reply(200, upload_reply({{"uploads", Json::array({upload_json("diagnostics", kDiagUrl, "att-d")})}}).dump()),
        reply(204)},
       failed(Server{}, std::nullopt), {J(kEndpoint), F(kDiagUrl)}},
      {"SlowDown is retried", kDiagOnly,
       {reply(200, up), reply(400, s3_error("SlowDown")), reply(204), reply(201, code201)},
       delivered("ABCD-1234", true), {J(kEndpoint), F(kDiagUrl), F(kDiagUrl), J(kFinalize)}, 1},
      {"RequestTimeout with spaces is retried", kDiagOnly,
       {reply(200, up), reply(400, s3_error(" RequestTimeout ")), reply(204), reply(201, code201)},
       delivered("ABCD-1234", true), {J(kEndpoint), F(kDiagUrl), F(kDiagUrl), J(kFinalize)}, 1},
      {"storage 500 three times", kDiagOnly, {reply(200, up), reply(500), reply(502), reply(503)},
       failed(Server{}, 503), {J(kEndpoint), F(kDiagUrl), F(kDiagUrl), F(kDiagUrl)}, 2},
      {"BadDigest", kBoth, {reply(200, up), reply(204), reply(400, s3_error("BadDigest"))},
       failed(Attachment{ReportPart::Audio}, 400), {J(kEndpoint), F(kDiagUrl), F(kAudioUrl)}},
      {"EntityTooLarge of the diagnostics", kDiagOnly, {reply(200, up), reply(400, s3_error("EntityTooLarge"))},
       failed(Attachment{ReportPart::Diagnostics}, 400), {J(kEndpoint), F(kDiagUrl)}},
      {"ExpiredToken starts again", kDiagOnly,
       {reply(200, up), reply(400, s3_error("ExpiredToken")), reply(200, up), reply(204), reply(201, code201)},
       delivered("ABCD-1234", true), {J(kEndpoint), F(kDiagUrl), J(kEndpoint), F(kDiagUrl), J(kFinalize)}},
      {"storage 403 starts again", kDiagOnly,
       {reply(200, up), reply(403), reply(200, up), reply(204), reply(201, code201)}, delivered("ABCD-1234", true),
       {J(kEndpoint), F(kDiagUrl), J(kEndpoint), F(kDiagUrl), J(kFinalize)}},
      {"another storage code", kDiagOnly, {reply(200, up), reply(400, s3_error("AccessDenied"))},
       failed(Server{}, 400), {J(kEndpoint), F(kDiagUrl)}},
      {"409 names the audio", kBoth,
       {reply(200, up), reply(204), reply(204), reply(409, missing_audio), reply(204), reply(201, code201)},
       delivered("ABCD-1234", true),
       {J(kEndpoint), F(kDiagUrl), F(kAudioUrl), J(kFinalize), F(kAudioUrl), J(kFinalize)}},
      {"the third such finalize", kBoth,
       {reply(200, up), reply(204), reply(204), reply(409, missing_audio), reply(204), reply(409, missing_audio),
        reply(204), reply(409, missing_audio)},
       failed(Server{}, std::nullopt),
       {J(kEndpoint), F(kDiagUrl), F(kAudioUrl), J(kFinalize), F(kAudioUrl), J(kFinalize), F(kAudioUrl),
        J(kFinalize)}},
      {"409 of another kind starts again", kDiagOnly,
       {reply(200, up), reply(204), reply(409, R"({"error":"session_gone"})"), reply(200, up), reply(204),
        reply(200, code201)},
       delivered("ABCD-1234", false),
       {J(kEndpoint), F(kDiagUrl), J(kFinalize), J(kEndpoint), F(kDiagUrl), J(kFinalize)}},
      {"409 with an empty list starts again", kDiagOnly,
       {reply(200, up), reply(204), reply(409, R"({"error":"upload_incomplete","missing":[]})"), reply(200, up),
        reply(204), reply(201, code201)},
       delivered("ABCD-1234", true),
       {J(kEndpoint), F(kDiagUrl), J(kFinalize), J(kEndpoint), F(kDiagUrl), J(kFinalize)}},
      {"finalize 503 thrice", {},
       {reply(200, up), reply(503), reply(503), reply(503)}, failed(Server{}, 503),
       {J(kEndpoint), J(kFinalize), J(kFinalize), J(kFinalize)}, 2},
      {"finalize refused", {}, {reply(200, up), reply(429, "", 7)}, failed(RateLimited{7}, 429),
       {J(kEndpoint), J(kFinalize)}},
      {"finalize truncated", {}, {reply(200, up), reply(201, code201, {}, true)}, failed(Server{}, 201),
       {J(kEndpoint), J(kFinalize)}},
      {"finalize code ill-shaped", {}, {reply(200, up), reply(201, R"({"code":"ABCD12345"})")},
       failed(Server{}, 201), {J(kEndpoint), J(kFinalize)}},
  };
  for (const auto& c : cases) {
    Entry entry;
    FakeHttp http(c.script);
    auto report = entry.report(c.attachments);
    auto outcome = deliver(http, kEndpoint, report, entry.path());
    EXPECT_EQ(outcome, c.outcome) << c.name << ": "
                                  << (outcome ? outcome->code : outcome.error().debug());
    std::vector<std::string> calls;
    for (const auto& call : http.calls) calls.push_back((call.form ? "F " : "J ") + call.address);
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(http.unused(), 0u) << c.name;
    ASSERT_EQ(http.sleeps.size(), c.sleeps) << c.name;
    for (size_t i = 0; i < http.sleeps.size(); ++i) {
      const auto low = i == 0 ? 500ms : 1000ms;
      EXPECT_GE(http.sleeps[i], low) << c.name;
      EXPECT_LE(http.sleeps[i], 2 * low) << c.name;
    }
  }
}

TEST(Deliver, HeadersBodiesAndTheFormThatIsSent) {
  Entry entry;
  const std::string code = R"({"code":"ABCD-1234"})";
  FakeHttp http({reply(200, upload_reply().dump()), reply(204), reply(204), reply(201, code)});
  auto report = entry.report(kBoth);
  ASSERT_TRUE(deliver(http, kEndpoint, report, entry.path()).has_value());
  ASSERT_EQ(http.calls.size(), 4u);
  const auto& init = http.calls[0];
  EXPECT_EQ(init.headers, (std::vector<http::Header>{{"idempotency-key", report.idempotency_key},
                                                     {"x-brindor-sender", sender()}}));
  EXPECT_EQ(init.body, initiate_body(report));
  const auto& diag = http.calls[1];
  EXPECT_EQ(diag.fields, (std::vector<http::FormField>{{"Content-Type", "application/zip"}, {"key", "d/1"}}));
  EXPECT_EQ(diag.file.path, entry.path() / "diagnostics.zip");
  EXPECT_EQ(diag.file.file_name, "diagnostics.zip");
  EXPECT_EQ(diag.file.content_type, "application/zip");
  EXPECT_EQ(diag.file.bytes, fs::file_size(entry.path() / "diagnostics.zip"));
  const auto& fin = http.calls[3];
  EXPECT_EQ(fin.headers, (std::vector<http::Header>{{"idempotency-key", report.idempotency_key}}));
  EXPECT_EQ(fin.body, R"({"v":2,"session":"sess-1"})");
}

TEST(Deliver, NoLogLineShowsAPresignedField) {
  std::vector<std::string> lines;
  std::mutex mu;
  util::log::install({std::make_shared<util::log::DispatchSink>([&](const util::log::Record& r) {
    std::lock_guard lock(mu);
    lines.push_back(util::log::format_line(r));
  })});
  Entry entry;
  const Json secret_fields = {{"key", "uploads/secret-key"}, {"x-amz-credential", "AKIASECRETCREDENTIAL"},
                              {"x-amz-signature", "5ecre7516na7ure"}, {"policy", policy_of("2030-01-01T00:00:00Z")}};
  const Json r = upload_reply({{"uploads", Json::array({upload_json("diagnostics", kDiagUrl, "att-d", secret_fields)})}});
  FakeHttp http({reply(200, r.dump()), reply(400, s3_error("ExpiredToken")), reply(200, r.dump()), reply(204),
                 reply(409, R"({"error":"upload_incomplete","missing":["att-d"]})"), reply(204),
                 reply(201, R"({"code":"ABCD-1234"})")});
  EXPECT_TRUE(deliver(http, kEndpoint, entry.report(kDiagOnly), entry.path()).has_value());
  util::log::install({});
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) {
    for (const auto& [name, value] : secret_fields.items()) {
      EXPECT_EQ(line.find(value.get<std::string>()), std::string::npos) << line;
    }
  }
}

TEST(Deliver, AnAttachmentThatChangedSizeIsRefusedBeforeTheUpload) {
  Entry entry;
  auto report = entry.report(kDiagOnly);
  testing::write_file(entry.path() / "diagnostics.zip", "PK\x03\x04 grown since it was frozen");
  FakeHttp http({reply(200, upload_reply().dump())});
  EXPECT_EQ(deliver(http, kEndpoint, report, entry.path()),
            failed(Attachment{ReportPart::Diagnostics}, std::nullopt));
  fs::remove(entry.path() / "diagnostics.zip");
  FakeHttp again({reply(200, upload_reply().dump())});
  EXPECT_EQ(deliver(again, kEndpoint, report, entry.path()),
            failed(Attachment{ReportPart::Diagnostics}, std::nullopt));
}

TEST(Deliver, UnusableFormsAreServerFailures) {
  struct Case {
    const char* name;
    Json fields;
    bool usable;
  };
  const Case cases[] = {
      {"a file field", {{"file", "x"}}, false},
      {"a number", {{"key", 5}}, false},
      {"another content type", {{"content-type", "text/plain"}}, false},
      {"CONTENT-TYPE in other letters", {{"CONTENT-TYPE", " Application/ZIP "}}, true},
      {"a quote in the name", {{"ke\"y", "v"}}, false},
      {"a line break in the value", {{"key", "a\r\nb"}}, false},
      {"an empty name", {{"", "v"}}, false},
      {"no fields", Json::object(), true},
  };
  for (const auto& c : cases) {
    Entry entry;
    const Json r = upload_reply({{"uploads", Json::array({upload_json("diagnostics", kDiagUrl, "att-d", c.fields)})}});
    std::vector<http::PostResult> script = {reply(200, r.dump())};
    if (c.usable) {
      script.push_back(reply(204));
      script.push_back(reply(201, R"({"code":"ABCD-1234"})"));
    }
    FakeHttp http(script);
    auto outcome = deliver(http, kEndpoint, entry.report(kDiagOnly), entry.path());
    if (c.usable) {
      EXPECT_TRUE(outcome.has_value()) << c.name;
    } else {
      EXPECT_EQ(outcome, failed(Server{}, std::nullopt)) << c.name;
    }
  }
  Upload plain{"diagnostics", "http://store.test/x", "", Json::object()};
  EXPECT_FALSE(usable_form(plain, "application/zip").has_value());
  Upload spaced{"diagnostics", "https://store.test/a b", "", Json::object()};
  EXPECT_FALSE(usable_form(spaced, "application/zip").has_value());
  Upload sorted{"diagnostics", "https://store.test/x", "", {{"b", "2"}, {"a", "1"}, {"B", "0"}}};
  EXPECT_EQ(*usable_form(sorted, "application/zip"),
            (std::vector<http::FormField>{{"B", "0"}, {"a", "1"}, {"b", "2"}}));
}

TEST(Protocol, InitiateBodyInMemberOrder) {
  Entry entry;
  auto report = entry.report(kDiagOnly);
  report.meta.severity = "high";
  EXPECT_EQ(initiate_body(report),
            R"({"v":2,"kind":"bug","text":"it broke","app_version":"1.0.0","os_version":"Debian 12",)"
            R"("engine":"small","severity":"high","attachments":[{"kind":"diagnostics","bytes":12,)"
            R"("content_type":"application/zip","sha256":")" +
                report.attachments[0].sha256 + R"("}]})");
  auto bare = entry.report({});
  EXPECT_EQ(initiate_body(bare),
            R"({"v":2,"kind":"bug","text":"it broke","app_version":"1.0.0","os_version":"Debian 12",)"
            R"("engine":"small","attachments":[]})");
}

TEST(Protocol, CodeShape) {
  for (const char* good : {"ABCD-1234", "0000-ZZZZ", "HJKM-NPQR"}) EXPECT_TRUE(code_shaped(good)) << good;
  for (const char* bad : {"abcd-1234", "ABCD1234", "ABCI-1234", "ABCD-12345", "ABCL-1234", "ABCO-1234",
                          "ABCU-1234", "ABCD_1234", ""}) {
    EXPECT_FALSE(code_shaped(bad)) << bad;
  }
}

TEST(Protocol, EndpointRules) {
  struct Case {
    std::string text;
    std::optional<std::string> endpoint;
  };
  const Case cases[] = {
      {"https://intake.example.com/v1/reports", "https://intake.example.com/v1/reports"},
      {"  https://intake.example.com/v1/reports\n", "https://intake.example.com/v1/reports"},
      {"https://127.0.0.1:8443/v1/reports", "https://127.0.0.1:8443/v1/reports"},
      {"https://a/v1/reports", "https://a/v1/reports"},
      {"http://intake.example.com/v1/reports", std::nullopt},
      {"https://intake.example.com/v1/report", std::nullopt},
      {"https://intake.example.com/v1/reports?x=1/v1/reports", std::nullopt},
      {"https://intake.example.com/a b/v1/reports", std::nullopt},
      {"https://intake.example.com/a\u00a0b/v1/reports", std::nullopt},
      {"https://user@intake.example.com/v1/reports", std::nullopt},
      {"https://intake.example.com/#/v1/reports", std::nullopt},
      {"https:///v1/reports", std::nullopt},
      {"https://-intake.example.com/v1/reports", std::nullopt},
      {"https://intake_example.com/v1/reports", std::nullopt},
      {"https://intake.example.com/" + std::string(2048, 'p') + "/v1/reports", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(checked_endpoint(c.text), c.endpoint) << c.text;

  // Only developer and audit builds let the environment choose the endpoint.
  const std::string local = "https://127.0.0.1:9/v1/reports";
  EXPECT_EQ(endpoint_for("", core::config::Flavour::Production, local), std::nullopt);
  EXPECT_EQ(endpoint_for("", core::config::Flavour::Developer, local), local);
  EXPECT_EQ(endpoint_for("", core::config::Flavour::Audit, local), local);
  EXPECT_EQ(endpoint_for("", core::config::Flavour::Developer, std::nullopt), std::nullopt);
  EXPECT_EQ(endpoint_for(local, core::config::Flavour::Production, "https://else.test/v1/reports"), local);
}

TEST(Protocol, TheEmptyBuildSettingConfiguresNothing) {
  // This binary runs as a developer build, the flavour that may read the environment.
  if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
  ASSERT_EQ(core::config::flavour(), core::config::Flavour::Developer);
  ::unsetenv(std::string(kEndpointVariable).c_str());
  ::unsetenv(std::string(kCaFileVariable).c_str());
  EXPECT_EQ(configured_url(), std::nullopt);
  EXPECT_EQ(configured_ca_file(), "");
  ::setenv(std::string(kEndpointVariable).c_str(), "https://127.0.0.1:9443/v1/reports", 1);
  ::setenv(std::string(kCaFileVariable).c_str(), "/tmp/peer-ca.pem", 1);
  EXPECT_EQ(configured_url(), "https://127.0.0.1:9443/v1/reports");
  EXPECT_EQ(configured_ca_file(), "/tmp/peer-ca.pem");
  ::setenv(std::string(kEndpointVariable).c_str(), "http://127.0.0.1:9443/v1/reports", 1);
  EXPECT_EQ(configured_url(), std::nullopt);
  ::unsetenv(std::string(kEndpointVariable).c_str());
  ::unsetenv(std::string(kCaFileVariable).c_str());
}

TEST(Protocol, EpochMilliseconds) {
  struct Case {
    Json value;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"2026-01-01T00:00:00Z", 1'767'225'600'000},
      {" 2026-01-01T00:00:00.123456789Z ", 1'767'225'600'123},
      {"2026-01-01T01:00:00+01:00", 1'767'225'600'000},
      {"2026-01-01", std::nullopt},
      {1'767'225'600, 1'767'225'600'000},
      {1'767'225'600.9, 1'767'225'600'900},
      {1'767'225'600'123LL, 1'767'225'600'123},
      {1e12, 1'000'000'000'000'000},
      {1e300, std::nullopt},
      {9.3e18, std::nullopt},
      {9.2e15, 9'200'000'000'000'000},
      {0, std::nullopt},
      {-5, std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(epoch_ms(c.value), c.ms) << c.value.dump();
}

TEST(Protocol, SessionExpiryPreferenceAndMargin) {
  const Json with_policy = upload_json("diagnostics", kDiagUrl, "att-d", {{"policy", policy_of("2026-01-01T00:05:00Z")}});
  const Json later_policy = upload_json("audio", kAudioUrl, "att-a", {{"Policy", policy_of("2026-01-01T00:07:00Z")}});
  const Json no_policy = upload_json("audio", kAudioUrl, "att-a");
  struct Case {
    const char* name;
    Json reply;
    int64_t expires_ms;
  };
  const int64_t start = 1'767'225'600'000;
  const Case cases[] = {
      {"expires_at first", upload_reply({{"uploads", Json::array({with_policy})}}), start + 600'000},
      {"the earliest policy", upload_reply({{"expires_at", nullptr}, {"uploads", Json::array({later_policy, with_policy, no_policy})}}),
       start + 300'000},
      {"an unreadable expires_at falls back", upload_reply({{"expires_at", "soon"}, {"uploads", Json::array({with_policy})}}),
       start + 300'000},
      {"ten minutes", upload_reply({{"expires_at", nullptr}, {"uploads", Json::array({no_policy})}}), start + 600'000},
  };
  for (const auto& c : cases) {
    std::vector<Upload> uploads;
    for (const auto& u : c.reply["uploads"]) {
      uploads.push_back(Upload{u["kind"], u["url"], u.value("attachment_id", ""), u.value("fields", Json::object())});
    }
    auto session = build_session(c.reply, uploads);
    ASSERT_TRUE(session.has_value()) << c.name;
    EXPECT_EQ(session->expires_ms, c.expires_ms) << c.name;
  }

  Session s;
  s.server_time_ms = start;
  s.expires_ms = start + 120'000;
  s.monotonic_at = 5'000ms;
  EXPECT_FALSE(session_expired(s, 5'000ms + 59'999ms));
  EXPECT_TRUE(session_expired(s, 5'000ms + 60'000ms));
  EXPECT_FALSE(session_expired(s, 0ms));  // a reading before the session's counts as no time passed
  // Near the end of the range the estimate saturates instead of wrapping.
  s.server_time_ms = std::numeric_limits<int64_t>::max() - 10;
  s.expires_ms = std::numeric_limits<int64_t>::max();
  EXPECT_TRUE(session_expired(s, 5'000ms));

  EXPECT_EQ(policy_expiry_ms({{"policy", " " + policy_of("2026-01-01T00:05:00Z") + " "}}), start + 300'000);
  EXPECT_EQ(policy_expiry_ms({{"policy", "not base64!"}}), std::nullopt);
  EXPECT_EQ(policy_expiry_ms({{"policy", 5}}), std::nullopt);
  EXPECT_EQ(policy_expiry_ms({{"key", policy_of("2026-01-01T00:05:00Z")}}), std::nullopt);
}

TEST(Protocol, StorageCodesAndTransience) {
  struct Case {
    uint16_t status;
    std::string body;
    std::optional<std::string> code;
    bool transient;
  };
  const Case cases[] = {
      {400, s3_error("SlowDown"), "SlowDown", true},
      {400, s3_error(" RequestTimeout "), "RequestTimeout", true},
      {400, s3_error("InternalError"), "InternalError", true},
      {400, s3_error("BadDigest"), "BadDigest", false},
      {400, "<Code>open only", std::nullopt, false},
      {400, "</Code><Code>x</Code>", "x", false},
      {400, "\xff<Code>SlowDown</Code>", std::nullopt, false},
      {500, "", std::nullopt, true},
      {599, "", std::nullopt, true},
      {403, s3_error("SlowDown"), "SlowDown", false},
  };
  for (const auto& c : cases) {
    const http::Reply r{c.status, std::nullopt, c.body, false};
    EXPECT_EQ(s3_code(r), c.code) << c.body;
    EXPECT_EQ(s3_transient(r), c.transient) << c.status << " " << c.body;
  }
  EXPECT_TRUE(only_503(http::Reply{503, {}, "", false}));
  EXPECT_FALSE(only_503(http::Reply{502, {}, "", false}));
}

TEST(Protocol, RetryWaitsSpanTheirRanges) {
  EXPECT_EQ(retry_wait(1, 0), 500ms);
  EXPECT_EQ(retry_wait(1, 1000), 1000ms);
  EXPECT_EQ(retry_wait(1, 999), 999ms);
  EXPECT_EQ(retry_wait(2, 0), 1000ms);
  EXPECT_EQ(retry_wait(2, 1000), 2000ms);
  EXPECT_EQ(retry_wait(2, 1), 1001ms);
}

TEST(Protocol, SenderIsOneIdUnderConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<const std::string*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &sender(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->size(), 32u);
  EXPECT_EQ(seen[0]->find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace brindor::report_intake::protocol
