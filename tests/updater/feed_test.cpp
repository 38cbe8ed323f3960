// The Linux updater facility against a manifest served over https on
// 127.0.0.1 by tests/support/update_feed.py with its own certificate.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/config.h"
#include "shell/builtin_plugins.h"
#include "shell/updater_feed.h"
#include "support/ports.h"
#include "support/temp_home.h"
#include "support/update_feed.h"
#include "updater/feed_config.h"
#include "webui/context.h"

namespace brindor::shell {
namespace {

using namespace std::chrono_literals;
using testing::manifest_offering;
using testing::TempDir;

constexpr std::string_view kRunning = "0.3.11";

// Each test gets its own server, port and directory, so the request count starts at zero and no
// manifest is left over from another test.
class FeedCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    feed = std::make_unique<testing::UpdateFeed>(dir.path(), lease.port());
    // A machine without the tools for the feed skips these tests instead of failing them. The skip
    // also leaves the configuration below unset.
    if (!feed->up()) GTEST_SKIP() << "the https feed (python3 and openssl) could not start";
    config.endpoints = {feed->url()};
    config.pubkey = testing::test_minisign_pubkey();
    // The feed makes its own certificate, so the client has to be given that file to accept the
    // connection.
    config.ca_file = feed->ca_file().string();
  }

  // Builds a new updater for each check and folds a failed build into the same error as a failed
  // check. An empty optional is a success: the manifest was read and offers nothing.
  std::expected<std::optional<Update>, UpdaterError> check() {
    auto updater = make_feed_facility(config, std::string(kRunning))->build(5s);
    if (!updater) return std::unexpected(updater.error());
    return (*updater)->check();
  }

  // The directory and the port lease stand before the feed, so they are destroyed after it and
  // outlast the server that uses them.
  TempDir dir;
  testing::PortLease lease = testing::reserve_port();
  std::unique_ptr<testing::UpdateFeed> feed;
  UpdaterPluginConfig config;
};

TEST_F(FeedCheck, ANewerVersionIsOfferedWithEverythingTheManifestGives) {
  feed->set_manifest(manifest_offering("0.4.0"));
  auto offered = check();
  ASSERT_TRUE(offered) << offered.error().message;
  // The first assertion is about the fetch, this one about the offer; both must hold before the
  // double dereference below.
  ASSERT_TRUE(*offered);
  const Update& u = **offered;
  EXPECT_EQ(u.version, "0.4.0");
  ASSERT_TRUE(u.date);
  // The date keeps the offset written in the manifest and is not turned into UTC.
  EXPECT_EQ(u.date->rfc3339(), "2026-12-01T10:00:00+01:00");
  EXPECT_EQ(u.body, "Faster start");
  EXPECT_EQ(u.archive_url, "https://127.0.0.1/brindor/Brindor-0.4.0.tar.gz");
  EXPECT_TRUE(u.signature.starts_with("untrusted comment: signature"));
  // One request: the check reads the manifest and leaves the archive alone.
  EXPECT_EQ(feed->requests(), 1u);
}

TEST_F(FeedCheck, AnEqualOrOlderVersionOffersNothing) {
  // The equal version, a lower patch, a pre-release of the running version and a much older one.
  // 0.3.11-rc.1 ranks below 0.3.11.
  for (std::string_view version : {"0.3.11", "0.3.10", "0.3.11-rc.1", "0.1.0"}) {
    feed->set_manifest(manifest_offering(version, false));
    auto offered = check();
    ASSERT_TRUE(offered) << version << ": " << offered.error().message;
    EXPECT_FALSE(*offered) << version;
  }
  // Build metadata ranks above the plain version in our order.
  feed->set_manifest(manifest_offering("0.3.11+1", false));
  // The manifest gives 0.3.11+1 against the running 0.3.11, so it is offered.
  EXPECT_TRUE(check().value());
}

TEST_F(FeedCheck, AMalformedManifestFailsCleanly) {
  // In turn: no JSON, no object, no version, a version of two parts, an archive address that is
  // not https, no signature, a date that does not parse, notes that are no string, and a key given
  // twice.
  const std::string_view bad[] = {
      "not json",
      R"(["0.4.0"])",
      R"({"url": "https://h/a.tar.gz", "signature": "s"})",
      R"({"version": "0.4", "url": "https://h/a.tar.gz", "signature": "s"})",
      R"({"version": "0.4.0", "url": "http://h/a.tar.gz", "signature": "s"})",
      R"({"version": "0.4.0", "url": "https://h/a.tar.gz"})",
      R"({"version": "0.4.0", "url": "https://h/a.tar.gz", "signature": "s", "date": "yesterday"})",
      R"({"version": "0.4.0", "url": "https://h/a.tar.gz", "signature": "s", "notes": 5})",
      R"({"version": "0.4.0", "version": "0.5.0", "url": "https://h/a.tar.gz", "signature": "s"})",
  };
  for (auto body : bad) {
    feed->set_manifest(body);
    auto offered = check();
    ASSERT_FALSE(offered) << body;
    // The message names the address and says malformed, which sets it apart from a manifest that
    // could not be fetched. The reason after the colon is not compared.
    EXPECT_TRUE(offered.error().message.starts_with("the update manifest from " + feed->url() + " is malformed: "))
        << offered.error().message;
  }
}

TEST_F(FeedCheck, ExplicitNullDateAndNotesAreAbsent) {
  // An explicit null counts as left out, whereas a value of the wrong type, such as notes given as
  // 5, makes the manifest malformed.
  feed->set_manifest(R"({"version": "0.4.0", "date": null, "notes": null, "url": "https://h/a", "signature": "s"})");
  auto offered = check();
  ASSERT_TRUE(offered && *offered);
  EXPECT_FALSE((*offered)->date);
  EXPECT_FALSE((*offered)->body);
}

TEST_F(FeedCheck, AServerOutsideTheCaFileOrAWrongPathFails) {
  feed->set_manifest(manifest_offering("0.4.0"));
  auto trusted = config;
  trusted.ca_file = (dir.path() / "feed-key.pem").string();  // no certificate of ours in it
  auto untrusted = make_feed_facility(trusted, std::string(kRunning))->build(5s).value()->check();
  ASSERT_FALSE(untrusted);
  // The connection fails before there is an HTTP answer, so the message speaks of the fetch and
  // carries no status. The wrong path below does get an answer, and its status is named.
  EXPECT_TRUE(untrusted.error().message.starts_with("could not fetch the update manifest")) << untrusted.error().message;

  auto wrong_path = config;
  // The certificate is right this time; one letter added to the path is enough for a 404.
  wrong_path.endpoints = {feed->url() + "x"};
  auto missing = make_feed_facility(wrong_path, std::string(kRunning))->build(5s).value()->check();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, fmt::format("the update manifest server answered HTTP 404 for {}x", feed->url()));
}

TEST_F(FeedCheck, AnHttpEndpointIsRefusedBeforeAnyRequest) {
  auto plain = config;
  plain.endpoints = {"http://127.0.0.1:" + std::to_string(lease.port()) + "/brindor/latest.json"};
  auto built = make_feed_facility(plain, std::string(kRunning))->build(5s);
  // The scheme is refused when the updater is built, so no check is needed to find the mistake,
  // and the server sees no request.
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, fmt::format("the update endpoint {} is not an https address", plain.endpoints[0]));
  EXPECT_EQ(feed->requests(), 0u);
}

TEST(FeedBuild, WithoutAnEndpointOrAUsableKeyTheCheckCannotStart) {
  UpdaterPluginConfig none;
  none.pubkey = testing::test_minisign_pubkey();
  auto built = make_feed_facility(none, "0.3.11")->build(30s);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "the updater has no update endpoint configured");
  // A list that holds one empty address is no better than an empty list: the build fails too.
  none.endpoints = {""};
  EXPECT_FALSE(make_feed_facility(none, "0.3.11")->build(30s));

  // The endpoint has the https form the build asks for, so the key is what fails. No server is
  // needed, since the key is read during the build.
  UpdaterPluginConfig bad_key{{"https://127.0.0.1:1/brindor/latest.json"}, "bm90IGEga2V5"};
  auto refused = make_feed_facility(bad_key, "0.3.11")->build(30s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("the updater's public key is invalid: ")) << refused.error().message;
}

TEST(MinisignKey, TheEmbeddedKeyAndTheTestKeyParse) {
  const auto embedded = webui::generate_context("io.brindor");
  auto key = parse_minisign_pubkey(embedded.updater.pubkey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key_id[0], 0xC9);  // the comment's 4DEDD7EF90B0A9C9, little-endian
  EXPECT_EQ(key->key_id[7], 0x4D);
  auto ours = parse_minisign_pubkey(testing::test_minisign_pubkey());
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(ours->public_key[1], 7);
}

TEST(MinisignKey, RefusesBrokenKeyFiles) {
  // Packs three bytes into 24 bits and writes them as four digits of six bits, with = where input
  // bytes are missing. For the single byte "a", 0x61, the digits are 24 and 16, which gives
  // "YQ==".
  auto b64 = [](std::string_view text) {
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
      // The cast to an unsigned byte matters where char is signed: a byte above 0x7F would
      // otherwise be negative and set bits outside its own place.
      uint32_t n = static_cast<uint8_t>(text[i]) << 16;
      if (i + 1 < text.size()) n |= static_cast<uint8_t>(text[i + 1]) << 8;
      if (i + 2 < text.size()) n |= static_cast<uint8_t>(text[i + 2]);
      out += a[(n >> 18) & 63];
      out += a[(n >> 12) & 63];
      out += i + 1 < text.size() ? a[(n >> 6) & 63] : '=';
      out += i + 2 < text.size() ? a[n & 63] : '=';
    }
    return out;
  };
  const std::string good_line = "RWTJqbCQ79ftTQYouopFw3LyQR6K5l6XwhbBHrmnTY8WmHSvMOwIVD+x";
  const std::string comment = "untrusted comment: minisign public key 4DEDD7EF90B0A9C9";
  EXPECT_TRUE(parse_minisign_pubkey(b64(comment + "\n" + good_line + "\n")));
  // An id with a leading zero, as minisign writes it (without the zero) and padded.
  const std::string zero_led = "RWT6EMI5PnfIC42Ez9jPRjLf1GxbTH81Wa97hGMw2pa36gT/Wg/k8Fie";
  // The id in the comment is compared as a number, so 15 digits and the same id padded to 16 both
  // match the key line.
  EXPECT_TRUE(parse_minisign_pubkey(b64("untrusted comment: minisign public key BC8773E39C210FA\n" + zero_led + "\n")));
  EXPECT_TRUE(parse_minisign_pubkey(b64("untrusted comment: minisign public key 0BC8773E39C210FA\n" + zero_led + "\n")));
  // Each text departs from the accepted form in one respect. The full key line has 56 digits for
  // 42 bytes: 2 for the algorithm, 8 for the id and 32 for the key. Cut to 52 digits it yields 39
  // bytes, so the key is three short.
  const std::string broken[] = {
      "",
      "!!!!",
      b64(comment + "\n" + good_line),                                           // no final line feed
      b64(good_line + "\n"),                                                     // one line
      b64("untrusted comment: minisign public key 4DEDD7EF90B0A9C8\n" + good_line + "\n"),  // another id
      b64("trusted comment: 4DEDD7EF90B0A9C9\n" + good_line + "\n"),
      b64(comment + "\n" + good_line.substr(0, 52) + "\n"),                      // short key
      b64(comment + "\n" + good_line + "\nextra\n"),
      b64("untrusted comment: minisign public key 00000004DEDD7EF90B0A9C9\n" + good_line + "\n"),  // 17 digits
  };
  for (const auto& text : broken) EXPECT_FALSE(parse_minisign_pubkey(text)) << text;
}

TEST(FeedOverrides, OnlyDeveloperAndAuditBuildsReadTheVariables) {
  // Static, so the lookup below can use it without a capture. It is filled by assignment, which
  // gives the same content on each run of the test.
  static std::map<std::string, std::string> env;
  env = {{"BRINDOR_UPDATER_ENDPOINT", "https://127.0.0.1:9/brindor/latest.json"},
         {"BRINDOR_UPDATER_CA_FILE", "/tmp/ca.pem"},
         {"BRINDOR_UPDATER_PUBKEY", ""}};
  // Keeps a variable that is not set apart from one set to an empty text. Both leave the embedded
  // value in place, but they reach the code under test as different answers.
  auto lookup = [](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  const UpdaterPluginConfig embedded{{"https://example.invalid/brindor/latest.json"}, "KEY"};
  for (auto flavour : {core::config::Flavour::Developer, core::config::Flavour::Audit}) {
    auto c = updater::feed_config::with_overrides(embedded, flavour, lookup);
    EXPECT_EQ(c.endpoints, (std::vector<std::string>{"https://127.0.0.1:9/brindor/latest.json"}));
    EXPECT_EQ(c.ca_file, "/tmp/ca.pem");
    EXPECT_EQ(c.pubkey, "KEY");  // an empty value changes nothing
  }
  // The same variables are set, but a production build keeps its embedded endpoint and gets no CA
  // file from them.
  auto production = updater::feed_config::with_overrides(embedded, core::config::Flavour::Production, lookup);
  EXPECT_EQ(production.endpoints, embedded.endpoints);
  EXPECT_EQ(production.ca_file, "");
}

}  // namespace
}  // namespace brindor::shell
