// The page scheme's answers, over the table built into this program and over
// small tables that show the fallbacks the real bundle has no file for.
#include "webui/assets.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <map>
#include <string>
#include <vector>

#include "shell_fixture.h"
#include "util/log.h"
#include "webui/context.h"

namespace brindor::webui {
namespace {

// Checks how a page address becomes a status, a content type and a body. The EmbeddedAssets tests
// use the table compiled into the program and are skipped when no page bundle was built; the
// PageRequests tests build small tables from streams compressed on the spot. Most requests go
// through ask, which calls answer_page_request and checks two headers before handing back an
// Answer. One test instead sends its requests through a running shell, to cover the scheme
// registration as well.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::uint8_t> brotli(std::string_view plain) {
  // The variable has two roles: it tells the encoder how much room out has, and on return it holds
  // the number of bytes written. The resize at the end relies on the second value to cut off the
  // unused tail.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A table over streams this fixture owns.
struct FixtureTable {
  // The streams are moved in first, since the entries are made from the member and not from the
  // parameter. The map hands out its keys in sorted order, so the entries are sorted by key
  // however the test lists them.
  explicit FixtureTable(std::map<std::string, std::vector<std::uint8_t>> files) : streams(std::move(files)) {
    for (const auto& [key, stream] : streams) entries.push_back({key, stream, 0});
    table.emplace(entries);
  }
  std::map<std::string, std::vector<std::uint8_t>> streams;
  std::vector<StoredAsset> entries;
  // Optional so that the table can be built in the constructor's body, once the entries are
  // complete.
  std::optional<AssetTable> table;
};

struct Answer {
  int status;
  std::string type;
  std::string body;
};

// The two header checks run for every answer that passes through here, a 500 as much as a 200. A
// missing Content-Type becomes an empty string, which then fails the caller's comparison of types.
Answer ask(const AssetTable& table, std::string_view uri) {
  auto r = answer_page_request(table, uri);
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "brindor://localhost") << uri;
  EXPECT_FALSE(r.header("Content-Security-Policy").has_value()) << uri;
  return {r.status, r.header("Content-Type").value_or(""), text_of(r.body)};
}

// The hashed names of the real bundle's script and stylesheet.
std::string key_ending(const AssetTable& table, std::string_view suffix) {
  // The first match wins, and the key is copied out as a string. No match gives an empty string,
  // which SetUp turns into a failure.
  for (const auto& e : table.entries()) {
    if (e.key.starts_with("/assets/") && e.key.ends_with(suffix)) return std::string(e.key);
  }
  return {};
}

class EmbeddedAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty table is a fault only if the web build ran. Either macro returns from SetUp here,
    // and the test body does not run, so the lookups below never see an empty table.
    if (embedded_assets().size() == 0) {
#ifdef BRINDOR_WEB_BUILT
      FAIL() << "the web build ran, yet the embedded table is empty";
#else
      GTEST_SKIP() << "this build had no node toolchain, so no page bundle is embedded";
#endif
    }
    index = text_of(embedded_assets().get("/index.html").value());
    script_key = key_ending(embedded_assets(), ".js");
    style_key = key_ending(embedded_assets(), ".css");
    // These checks come before the keys are looked up, so a bundle lacking either file is reported
    // as that and not as a failed lookup.
    ASSERT_FALSE(script_key.empty());
    ASSERT_FALSE(style_key.empty());
    script = text_of(embedded_assets().get(script_key).value());
    style = text_of(embedded_assets().get(style_key).value());
  }
  // Members rather than locals, because the cases in AnswersEachAddress point at these strings.
  std::string index, script_key, style_key, script, style;
};

TEST_F(EmbeddedAssets, ThePageShellRefersToTheTablesScriptAndStylesheet) {
  EXPECT_TRUE(index.starts_with("<!doctype html>"));
  EXPECT_NE(index.find("<div id=\"root\"></div>"), std::string::npos);
  // A stale name in the page would not show up as a failed status, since a missing script is
  // answered with 200 and the page shell. Comparing with the table's own key is what reveals it.
  EXPECT_NE(index.find("src=\"" + script_key + "\""), std::string::npos) << index;
  EXPECT_NE(index.find("href=\"" + style_key + "\""), std::string::npos) << index;
  EXPECT_NE(style.find("--canvas"), std::string::npos);
}

TEST_F(EmbeddedAssets, AnswersEachAddress) {
  // An escaped character in the script's name ("-" as %2D) is decoded first.
  std::string escaped = script_key;
  // Needs a "-" in the script's key; without one, replace throws. A key "/assets/index-ab.js"
  // becomes "/assets/index%2Dab.js".
  escaped.replace(escaped.find('-'), 1, "%2D");
  struct Case {
    std::string uri;
    int status;
    std::string type;
    // Points at one of the fixture's strings, so the bundle is not copied for each row.
    const std::string* body;
  };
  // Query and fragment play no part in the lookup, and every miss ends at the page shell with
  // status 200. The type therefore follows what is served and not what was asked for: a missing
  // ".js" comes back as text/html.
  const Case cases[] = {
      {"brindor://localhost", 200, "text/html", &index},
      {"brindor://localhost/", 200, "text/html", &index},
      {"brindor://localhost/index.html", 200, "text/html", &index},
      {"brindor://localhost/index.html?window=settings&pane=sound", 200, "text/html", &index},
      {"brindor://localhost/index.html#top", 200, "text/html", &index},
      {"brindor://localhost/?window=setup", 200, "text/html", &index},
      {"brindor://localhost" + script_key, 200, "text/javascript", &script},
      {"brindor://localhost" + script_key + "?v=2", 200, "text/javascript", &script},
      {"brindor://localhost" + style_key, 200, "text/css", &style},
      {"brindor://localhost" + escaped, 200, "text/javascript", &script},
      // ".html" appended
      {"brindor://localhost/index", 200, "text/html", &index},
      // A script the table lacks is the page shell, recognised as HTML by its bytes.
      {"brindor://localhost/assets/index-00000000.js", 200, "text/html", &index},
      {"brindor://localhost/nowhere/deep/", 200, "text/html", &index},
      // No file is ever read: ".." is only a key the table does not have.
      {"brindor://localhost/../../../../etc/passwd", 200, "text/html", &index},
      {"brindor://localhost/assets/..%2F..%2F..%2Fetc%2Fpasswd", 200, "text/html", &index},
      {"brindor://localhost/assets/../index.html", 200, "text/html", &index},
      // Another origin's address has no path here.
      {"https://example.com" + script_key, 200, "text/html", &index},
      // Invalid UTF-8 after decoding is made valid, then missed.
      {"brindor://localhost/%FF%FE.js", 200, "text/html", &index},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const Answer a = ask(embedded_assets(), c.uri);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.type, c.type);
    // Compared inside EXPECT_TRUE so that a mismatch prints the first 80 bytes and not two whole
    // files.
    EXPECT_TRUE(a.body == *c.body) << a.body.substr(0, 80);
  }
}

// The way every front end loads a page: through the shell's scheme routing.
TEST_F(EmbeddedAssets, TheShellServesThePagesUnderItsPageScheme) {
  shell::Builder builder;
  // The handler has to be registered on the builder before the shell is built from it.
  builder.register_async_uri_scheme(std::string(shell::kPageScheme), page_scheme_handler(embedded_assets()));
  shell::test::RunningShell shell;
  shell.build(builder, shell::BuildContext{"io.brindor.dev", "Brindor", "0.3.11", declared_windows()});
  shell.start();
  shell::UriRequest request;
  request.uri = "brindor://localhost/index.html?window=setup";
  // The scheme is asynchronous; get() waits for the answer.
  const auto page = shell.front.request("setup", request).get();
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html");
  EXPECT_TRUE(text_of(page.body) == index);
  // Scheme and host match in any letter case, while the script's path keeps the spelling of its
  // key.
  request.uri = "BRINDOR://LocalHost" + script_key;
  const auto script_answer = shell.front.request("hud", request).get();
  EXPECT_EQ(script_answer.header("Content-Type"), "text/javascript");
  EXPECT_TRUE(text_of(script_answer.body) == script);
}

TEST(PageRequests, FallsBackThroughHtmlThenTheFoldersIndexThenThePageShell) {
  // Three entries are deliberately odd: logo.svg holds HTML bytes to show that a known extension
  // outranks the content, notes.txt shows the type given to plain text, and broken.js holds bytes
  // that are no brotli stream.
  FixtureTable fixture({{"/index.html", brotli("<!DOCTYPE html><p>shell")},
                        {"/about.html", brotli("<html>about")},
                        {"/docs/index.html", brotli("<html>docs")},
                        {"/data/x.json", brotli("{\"a\":1}")},
                        {"/logo.svg", brotli("<html>not really")},
                        {"/icon.ico", brotli("ico")},
                        {"/broken.js", {1, 2, 3, 4, 5}},
                        {"/notes.txt", brotli("plain words")}});
  auto capture = std::make_shared<util::log::CaptureSink>();
  util::log::install({capture});
  const auto level = util::log::max_level();
  // The fallback messages are logged at debug level, so a higher threshold would leave the capture
  // without them. The old level is kept for the end of the test.
  util::log::set_max_level(util::log::Level::Debug);
  struct Case {
    std::string_view uri;
    std::string_view type;
    std::string_view body;
  };
  // For "/docs" the table has neither "/docs" nor "/docs.html", so "/docs/index.html" answers. A
  // trailing slash leads to the same file. For "/about" the search already ends at "/about.html".
  const Case cases[] = {
      {"brindor://localhost/about", "text/html", "<html>about"},
      {"brindor://localhost/docs", "text/html", "<html>docs"},
      {"brindor://localhost/docs/", "text/html", "<html>docs"},
      {"brindor://localhost/data/x.json", "application/json", "{\"a\":1}"},
      {"brindor://localhost/logo.svg", "image/svg+xml", "<html>not really"},
      {"brindor://localhost/icon.ico", "image/vnd.microsoft.icon", "ico"},
      {"brindor://localhost/notes.txt", "text/html", "plain words"},
      // A stream that does not decompress counts as absent.
      {"brindor://localhost/broken.js", "text/html", "<!DOCTYPE html><p>shell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const Answer a = ask(*fixture.table, c.uri);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.type, c.type);
    EXPECT_EQ(a.body, c.body);
  }
  // The body shows only where the search ended; these lines show the steps on the way. The log
  // names keys without their leading slash.
  EXPECT_TRUE(capture->contains("Asset `docs` not found; fallback to docs.html"));
  EXPECT_TRUE(capture->contains("Asset `docs` not found; fallback to docs/index.html"));
  EXPECT_TRUE(capture->contains("Asset `broken.js` not found; fallback to index.html"));
  // Level and sinks are global to the process. They are put back before the ASSERT below, which
  // could otherwise leave the test early with the capture still installed.
  util::log::set_max_level(level);
  util::log::install({});
  const auto lines = capture->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("[DEBUG]"), std::string::npos) << lines.front();
}

TEST(PageRequests, WithoutAPageShellAMissAnswers500WithTheText) {
  // The page shell has an entry here, but its three bytes do not decompress, so it counts as
  // missing and nothing is left to fall back to.
  FixtureTable fixture({{"/app.js", brotli("let x;")}, {"/index.html", {9, 9, 9}}});
  const Answer a = ask(*fixture.table, "brindor://localhost/assets/missing.js?x#y");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.type, "text/plain");
  // The text names the path that was asked for, without its leading slash and without "?x#y".
  EXPECT_EQ(a.body, "asset not found: assets/missing.js");
  const Answer root = ask(*fixture.table, "brindor://localhost/");
  EXPECT_EQ(root.status, 500);
  // The bare root is looked up as index.html, so that is the name reported and not an empty one.
  EXPECT_EQ(root.body, "asset not found: index.html");
  // A missing shell affects only the misses; a file the table does have is still served.
  EXPECT_EQ(ask(*fixture.table, "brindor://localhost/app.js").type, "text/javascript");
}

TEST(PageRequests, APngIsKnownByItsBytesWhateverTheName) {
  // The length is given because the text contains zero bytes, and a plain C string would end after
  // the 8-byte signature. The 16 bytes are that signature, a 4-byte length and the 4 letters of
  // IHDR.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // The ".dat" ending settles no type, so the content has to; with logo.svg in the test above, the
  // name decided.
  FixtureTable fixture({{"/index.html", brotli("<!doctype html>")}, {"/assets/icon-1.dat", brotli(png)}});
  const Answer a = ask(*fixture.table, "brindor://localhost/assets/icon-1.dat");
  EXPECT_EQ(a.type, "image/png");
  EXPECT_EQ(a.body, png);
}

}  // namespace
}  // namespace brindor::webui
