// The configuration record compiled into the program.
#include "webui/context.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/bundle.h"

namespace brindor::webui {
namespace {

// Compares the record returned by generate_context, and the two parsers for its constant texts,
// with values written out here. The windows are checked field by field against rows of this type,
// the identity for three bundle identifiers, and the updater entry by decoding its public key.
// Since the expectations are literals, a change to the configuration has to be repeated here.
struct WindowCase {
  std::string_view label;
  std::string_view title;
  std::string_view url;
  double width, height;
  bool center, resizable, focus, transparent, decorations, on_top, skip_taskbar, first_mouse, shadow, throttled;
};

TEST(Context, DeclaresTheThreeWindowsHiddenInOrder) {
  // Filled by position, so two swapped flags still compile. The flags of "hud" start with center
  // true, resizable false, focus false and transparent true. The order of the rows counts too, as
  // the loop pairs them with the windows by index.
  const WindowCase expected[] = {
      {"hud", "Brindor", "index.html", 56, 14, true, false, false, true, false, true, true, true, false, false},
      {"setup", "Brindor setup", "index.html?window=setup", 540, 680, true, true, true, false, true, false, false, false,
       true, true},
      {"updater", "Brindor update", "index.html?window=updater", 380, 64, false, false, false, true, false, true, true,
       false, false, false},
  };
  const auto context = generate_context(std::string(core::bundle::kDeveloperId));
  // An ASSERT because the loop indexes the windows up to the expected count.
  ASSERT_EQ(context.windows.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& w = context.windows[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.label);
    EXPECT_EQ(w.label, e.label);
    EXPECT_EQ(w.title, e.title);
    EXPECT_EQ(w.url, e.url);
    EXPECT_EQ(w.size, (shell::Size{e.width, e.height}));
    // Holds for all three: the windows are created at the start but stay hidden until something
    // shows them.
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.center, e.center);
    EXPECT_EQ(w.resizable, e.resizable);
    EXPECT_EQ(w.focus, e.focus);
    EXPECT_EQ(w.transparent, e.transparent);
    EXPECT_EQ(w.decorations, e.decorations);
    EXPECT_EQ(w.always_on_top, e.on_top);
    EXPECT_EQ(w.skip_taskbar, e.skip_taskbar);
    EXPECT_EQ(w.accept_first_mouse, e.first_mouse);
    EXPECT_EQ(w.shadow, e.shadow);
    EXPECT_EQ(w.background_throttling, e.throttled);
    EXPECT_FALSE(w.min_size || w.max_size);
  }
}

TEST(Context, IdentityFollowsTheBundleIdentifier) {
  // Only bundle_id follows the argument; the name and the version stay the same for each
  // identifier.
  for (const auto id : {core::bundle::kProductionId, core::bundle::kDeveloperId, core::bundle::kAuditId}) {
    const auto context = generate_context(std::string(id));
    EXPECT_EQ(context.bundle_id, id);
    EXPECT_EQ(context.product_name, "Brindor");
    EXPECT_EQ(context.version.text(), "0.3.11");
    EXPECT_FALSE(context.content_security_policy.has_value());
  }
}

TEST(Context, TheUpdaterEntryIsOneHttpsManifestAndATwoLinePublicKey) {
  const auto context = generate_context(std::string(core::bundle::kProductionId));
  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  const std::string& endpoint = context.updater.endpoints[0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/brindor/latest.json")) << endpoint;
  EXPECT_EQ(endpoint.find('{'), std::string::npos);

  const std::string& key = context.updater.pubkey;
  // 152 characters of base64 decode to 114 bytes: a 56-byte comment line, a 57-byte key line and
  // one byte of padding.
  ASSERT_EQ(key.size(), 152u);
  std::string file(key.size(), '\0');
  // Returns a length that includes the padding as zero bytes, or -1 for malformed input. That is
  // why the result is tested before the resize and the zeros are stripped afterwards.
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(file.data()),
                                reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  ASSERT_GT(n, 0);
  file.resize(static_cast<size_t>(n));
  while (!file.empty() && file.back() == '\0') file.pop_back();  // the padding's zero bytes
  const size_t first_end = file.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  // Keeps its line feed, which the comparison with the key id at the end counts on.
  const std::string comment = file.substr(0, first_end + 1);
  const std::string key_line = file.substr(first_end + 1);
  EXPECT_EQ(comment.size(), 56u);
  EXPECT_EQ(key_line.size(), 57u) << "56 characters of base64 and the line feed";
  EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
  EXPECT_TRUE(key_line.ends_with("\n"));

  unsigned char raw[64] = {};
  const int raw_n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(key_line.data()), 56);
  // 56 characters without padding give exactly 42 bytes: two letters, the 8-byte id in raw[2] to
  // raw[9], and 32 bytes of key.
  ASSERT_EQ(raw_n, 42);
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
  // The comment's key id is the key's 8-byte id, written as a little-endian number.
  std::string id_hex;
  // Runs backwards because the id is stored lowest byte first: 01 02 up to 08 is written as
  // 0807060504030201. The two-digit format keeps the leading zeros.
  for (int i = 9; i >= 2; --i) id_hex += fmt::format("{:02X}", raw[i]);
  EXPECT_TRUE(comment.ends_with(id_hex + "\n")) << comment << " " << id_hex;
}

TEST(Context, ConstantTextsParseStrictly) {
  EXPECT_EQ(parse_version("0.3.11").value().text(), "0.3.11");
  // Exactly three plain numbers are accepted. A missing or extra part, a leading zero as in
  // "0.03.1", a suffix and a sign are all refused.
  for (const auto bad : {"", "0.3", "0.3.11.1", "0.03.1", "a.b.c", "1.2.3-beta", "1..3", "1.2.-3"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
  const auto server = parse_dev_server("http://127.0.0.1:1420/");
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->scheme, "http");
  EXPECT_EQ(server->host, "127.0.0.1");
  EXPECT_EQ(server->port, 1420);
  EXPECT_EQ(server->path, "/");
  // In order: no scheme, no port, port zero, no host, and a port above 65535.
  for (const auto bad :
       {"127.0.0.1:1420", "http://127.0.0.1/", "http://127.0.0.1:0/", "http://:1420/", "http://h:99999/"}) {
    EXPECT_FALSE(parse_dev_server(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace brindor::webui
