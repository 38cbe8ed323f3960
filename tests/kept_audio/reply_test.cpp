// The range grammar and every reply of the scheme, headers in order.
#include <gtest/gtest.h>

#include <optional>

#include <fmt/format.h>

#include "core/bundle.h"
#include "kept_audio/clip.h"
#include "kept_audio/range.h"
#include "kept_audio/reply.h"
#include "history/archive.h"
#include "kept_fixture.h"
#include "mirror/movers.h"

namespace brindor::kept_audio {
namespace {

using testing::KeptStores;
using Headers = shell::Headers;

// Flattens the outcome to one string so the table can state it. The end is inclusive: "0-99" is
// 100 bytes.
std::string describe(const RangeOutcome& outcome) {
  if (std::holds_alternative<RangeIgnored>(outcome)) return "ignore";
  if (std::holds_alternative<RangeUnsatisfiable>(outcome)) return "unsatisfiable";
  const auto& r = std::get<ByteRange>(outcome);
  return fmt::format("{}-{}", r.start, r.end);
}

// Three outcomes are kept apart: a usable range, a well-formed one that selects nothing, and text
// that doesn't parse and counts as no range at all. The reply tests below show them as 206, 416
// and a reply without a range.
TEST(ParseRange, TheGrammar) {
  struct Case {
    std::string value;
    // Length of the file in bytes. With 0, even "bytes=0-" and "bytes=-5" are unsatisfiable, as
    // there is no byte to give.
    uint64_t size;
    std::string want;
  };
  // A suffix counts from the end: -500 of 1000 starts at 1000 - 500 = 500, and -5000 stops at 0.
  // An end past the file is cut to 999. Only the part before the first comma counts, so junk after
  // it does no harm, but an empty first part is ignored. Blanks around a number and one leading
  // plus are accepted. 18446744073709551615 is the largest 64-bit value and still parses; one more
  // overflows and the header is ignored, not wrapped.
  const std::vector<Case> cases = {
      {"bytes=0-", 5'000'000, "0-4999999"},
      {"bytes=0-99", 1000, "0-99"},
      {"bytes=990-5000", 1000, "990-999"},
      {"bytes=999-999", 1000, "999-999"},
      {"bytes=-500", 1000, "500-999"},
      {"bytes=-5000", 1000, "0-999"},
      {"bytes=-1000", 1000, "0-999"},
      {"bytes=-0", 1000, "unsatisfiable"},
      {"bytes=-5", 0, "unsatisfiable"},
      {"bytes=1000-", 1000, "unsatisfiable"},
      {"bytes=0-", 0, "unsatisfiable"},
      {"bytes=5-2", 1000, "ignore"},
      {"bytes=abc", 1000, "ignore"},
      {"items=0-1", 1000, "ignore"},
      {"Bytes=0-1", 1000, "ignore"},
      {"bytes=7", 1000, "ignore"},
      {"bytes=-", 1000, "ignore"},
      {"bytes=", 1000, "ignore"},
      {"", 1000, "ignore"},
      {"bytes=0-99, 200-299", 1000, "0-99"},
      {"bytes=,0-99", 1000, "ignore"},
      {"  bytes= 10 - 19 ,x", 1000, "10-19"},
      {"\tbytes=10-19\t", 1000, "10-19"},
      {"bytes=+5-+9", 1000, "5-9"},
      {"bytes=++5-9", 1000, "ignore"},
      {"bytes=+-9", 1000, "ignore"},
      {"bytes=-+5", 1000, "995-999"},
      {"bytes=5--9", 1000, "ignore"},
      {"bytes=1-2-3", 1000, "ignore"},
      {"bytes=0x10-20", 1000, "ignore"},
      {"bytes=1 0-20", 1000, "ignore"},
      {"bytes=18446744073709551615-", 1000, "unsatisfiable"},
      {"bytes=18446744073709551616-", 1000, "ignore"},
      {"bytes=0-18446744073709551615", 1000, "0-999"},
      {"bytes=0-18446744073709551616", 1000, "ignore"},
      {"bytes=-18446744073709551615", 1000, "0-999"},
  };
  for (const auto& c : cases) {
    // The value is printed in quotes because some cases differ only by blanks or tabs.
    EXPECT_EQ(describe(parse_range(c.value, c.size)), c.want) << '"' << c.value << "\" on " << c.size;
  }
}

// An id becomes part of a file name, so the rule works by what is allowed: it starts with a letter
// or digit, goes on with letters, digits, dots, underscores or hyphens, has no two dots in a row,
// and is 1 to 96 characters long.
TEST(ValidId, TheIdRule) {
  const std::vector<std::string> good = {"20260301-140509.123Z", "a", "A.b_c-d", "9", std::string(96, 'a'), "x.y"};
  for (const auto& id : good) {
    EXPECT_TRUE(valid_id(id)) << id;
  }
  // The last entry gives its length because a plain literal would stop at the zero byte and leave
  // "a", which is valid.
  const std::vector<std::string> bad = {"",    ".x",  "-x",        "_x",  "a..b", "a/b", "a%2Fb", "a b", "a\xc3\xa9",
                                       std::string(97, 'a'), std::string("a\0b", 3)};
  for (const auto& id : bad) {
    EXPECT_FALSE(valid_id(id)) << id;
  }
}

// The page origin reads every reply, and its range headers.
const Headers& bare_headers() {
  // Built once and returned by reference. The helpers below copy it before they append, so one
  // case can't change the headers another expects. Order counts, since replies are compared as
  // whole lists.
  static const Headers h = {{"Cache-Control", "no-store"},
                            {"Access-Control-Allow-Origin", "brindor://localhost"},
                            {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length"}};
  return h;
}

// The length is that of the body a GET would carry. HEAD cases expect the same number with an
// empty body.
Headers served(uint64_t length, std::string_view type = "audio/wav") {
  Headers h = bare_headers();
  h.insert(h.end(), {{"Content-Type", std::string(type)},
                     {"Accept-Ranges", "bytes"},
                     {"Content-Length", fmt::format("{}", length)}});
  return h;
}

// Both ends are inclusive, hence the + 1: partial(500, 999, 1000) expects Content-Length 500 and
// "bytes 500-999/1000". Content-Range comes last here.
Headers partial(uint64_t first, uint64_t last, uint64_t size, std::string_view type = "audio/wav") {
  Headers h = served(last - first + 1, type);
  h.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, last, size));
  return h;
}

Headers unsatisfiable(uint64_t size) {
  Headers h = bare_headers();
  h.insert(h.end(), {{"Content-Range", fmt::format("bytes */{}", size)}, {"Accept-Ranges", "bytes"}});
  return h;
}

struct ReplyCase {
  std::string method;
  std::string path;
  // No value means the request has no Range header, which differs from a header that is present
  // but ignored.
  std::optional<std::string> range;
  uint16_t status;
  Headers headers;
  // The body is these bytes of the clip's file (inclusive), or none.
  std::optional<std::pair<uint64_t, uint64_t>> body;
};

// The tests of this suite share one set of clips, written once because it comes to about 38 MB.
// They must only read it, or the result would depend on the order they run in.
class RespondTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stores = new KeptStores();
    stores->put_pattern_clip("c1000", 1000);
    stores->put_pattern_clip("c5m", 5'000'000);
    // This clip and the next lie on either side of 16 MiB (16 x 1,048,576 = 16,777,216), the
    // largest file sent whole.
    stores->put_pattern_clip("c16m", 16'777'216);
    stores->put_pattern_clip("c16m1", 16'777'217);
    stores->put_pattern_clip("empty", 0);
    // Same size as c1000 and a real file, so only the in_flight code in its sidecar can cause the
    // 404 expected for it.
    stores->put_pattern_clip("saving", 1000, "in_flight");
  }
  static void TearDownTestSuite() {
    delete stores;
    // Cleared so that no later use can reach the deleted stores.
    stores = nullptr;
  }

  // Sends one request and compares status, the full header list and the body. The file is read
  // only when the case expects a body, so cases without one may pass an empty path.
  void check(const ReplyCase& c, const fs::path& file) {
    // The view points into c.range, which outlives the call.
    auto range = c.range ? std::optional<std::string_view>(*c.range) : std::nullopt;
    Reply reply = respond(stores->layout(), c.method, c.path, range);
    const std::string label = fmt::format("{} {} [{}]", c.method, c.path, c.range.value_or("none"));
    EXPECT_EQ(reply.status, c.status) << label;
    EXPECT_EQ(reply.headers, c.headers) << label;
    if (!c.body) {
      EXPECT_TRUE(reply.body.empty()) << label;
      return;
    }
    const std::string bytes = brindor::testing::read_file(file);
    // Inclusive ends again: {500, 999} takes 999 - 500 + 1 = 500 bytes from offset 500.
    const std::string want = bytes.substr(c.body->first, c.body->second - c.body->first + 1);
    ASSERT_EQ(reply.body.size(), want.size()) << label;
    // Compared with == inside EXPECT_TRUE, so a failure prints the label and not up to 16 MiB of
    // bytes, as EXPECT_EQ would.
    EXPECT_TRUE(std::string(reply.body.begin(), reply.body.end()) == want) << label;
  }

  static KeptStores* stores;
};
// A static data member that isn't inline needs this one definition outside the class.
KeptStores* RespondTest::stores = nullptr;

// Two limits meet here. A range is answered with at most 1 MiB, and a file above 16 MiB is never
// sent whole, even when no range was asked for.
TEST_F(RespondTest, RangesAndLimitsOfAFailedClip) {
  constexpr uint64_t kMiB = 1'048'576;
  // "bytes=0-" on 5,000,000 bytes stops at 1,048,575, so a client has to ask again for the rest,
  // while "bytes=4000000-" leaves 1,000,000 bytes, under the limit, and runs to the end. One byte
  // over 16 MiB turns a plain GET into a 206 with the first MiB, and an ignored header gets the
  // same. An empty file is a normal 200 with length 0, yet any range on it is a 416.
  const std::vector<std::pair<std::string, ReplyCase>> cases = {
      {"c5m", {"GET", "/pending/c5m.wav", "bytes=0-", 206, partial(0, kMiB - 1, 5'000'000), std::pair{0ull, kMiB - 1}}},
      {"c5m", {"GET", "/pending/c5m.wav", "bytes=4000000-", 206, partial(4'000'000, 4'999'999, 5'000'000),
               std::pair{4'000'000ull, 4'999'999ull}}},
      {"c1000", {"GET", "/pending/c1000.wav", "bytes=-500", 206, partial(500, 999, 1000), std::pair{500ull, 999ull}}},
      {"c1000", {"GET", "/pending/c1000.wav", "bytes=-5000", 206, partial(0, 999, 1000), std::pair{0ull, 999ull}}},
      {"c1000", {"GET", "/pending/c1000.wav", "bytes=-0", 416, unsatisfiable(1000), std::nullopt}},
      {"c1000", {"GET", "/pending/c1000.wav", "bytes=1000-", 416, unsatisfiable(1000), std::nullopt}},
      {"c1000", {"GET", "/pending/c1000.wav", "bytes=5-2", 200, served(1000), std::pair{0ull, 999ull}}},
      {"c1000", {"GET", "/pending/c1000.wav", "bytes=abc", 200, served(1000), std::pair{0ull, 999ull}}},
      {"c1000", {"GET", "/pending/c1000.wav", "items=0-1", 200, served(1000), std::pair{0ull, 999ull}}},
      {"c1000", {"GET", "/pending/c1000.wav", "bytes=7", 200, served(1000), std::pair{0ull, 999ull}}},
      {"c1000", {"GET", "/pending/c1000.wav", std::nullopt, 200, served(1000), std::pair{0ull, 999ull}}},
      {"c1000", {"GET", "/pending/c1000.wav", "bytes=0-99, 200-299", 206, partial(0, 99, 1000), std::pair{0ull, 99ull}}},
      {"c1000", {"GET", "/pending/c1000.wav", "bytes=990-5000", 206, partial(990, 999, 1000), std::pair{990ull, 999ull}}},
      {"c16m", {"GET", "/pending/c16m.wav", std::nullopt, 200, served(16'777'216), std::pair{0ull, 16'777'215ull}}},
      {"c16m1", {"GET", "/pending/c16m1.wav", std::nullopt, 206, partial(0, kMiB - 1, 16'777'217),
                 std::pair{0ull, kMiB - 1}}},
      {"c16m1", {"GET", "/pending/c16m1.wav", "bytes=junk", 206, partial(0, kMiB - 1, 16'777'217),
                 std::pair{0ull, kMiB - 1}}},
      {"empty", {"GET", "/pending/empty.wav", std::nullopt, 200, served(0), std::nullopt}},
      {"empty", {"GET", "/pending/empty.wav", "bytes=0-", 416, unsatisfiable(0), std::nullopt}},
      // HEAD: the GET's status and headers, no body.
      {"c5m", {"HEAD", "/pending/c5m.wav", "bytes=0-", 206, partial(0, kMiB - 1, 5'000'000), std::nullopt}},
      {"c1000", {"HEAD", "/pending/c1000.wav", std::nullopt, 200, served(1000), std::nullopt}},
      {"c1000", {"HEAD", "/pending/c1000.wav", "bytes=-0", 416, unsatisfiable(1000), std::nullopt}},
  };
  // The id picks the file to compare with, apart from the path in the request, so the two must
  // name the same clip.
  for (const auto& [id, c] : cases) check(c, stores->clip_wav(id));
}

// Refusals carry the common headers alone, with no type, length or range fields.
TEST_F(RespondTest, RefusedMethodsPathsAndClipsAreBare) {
  const std::string id96(96, 'a');
  const std::string id97(97, 'a');
  // The order of the checks shows in the codes. The method comes first: OPTIONS on a nonsense path
  // is 405, not 400. Then the form of the path: 97 letters are 400, while 96 pass the id rule and
  // are 404 because no such clip exists. Names are matched by case, and a percent sign is refused
  // as a character, so %31 never stands for 1.
  const std::vector<ReplyCase> cases = {
      {"POST", "/pending/c1000.wav", std::nullopt, 405, bare_headers(), std::nullopt},
      {"get", "/pending/c1000.wav", std::nullopt, 405, bare_headers(), std::nullopt},
      {"OPTIONS", "/nonsense", std::nullopt, 405, bare_headers(), std::nullopt},
      {"GET", "/pending/../x.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/pending/.x.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/other/x.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/pending/x.mp3", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/pending/.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/pending/" + id97 + ".wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/pending/c%31000.wav", std::nullopt, 400, bare_headers(), std::nullopt},  // never decoded
      {"GET", "/pending/a/b.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/PENDING/c1000.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/pending", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "pending/c1000.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/recordings", std::nullopt, 400, bare_headers(), std::nullopt},
      // Well formed but absent, or not served yet.
      {"GET", "/pending/" + id96 + ".wav", std::nullopt, 404, bare_headers(), std::nullopt},
      {"GET", "/mirror/c1000.wav", std::nullopt, 404, bare_headers(), std::nullopt},
      {"GET", "/pending/saving.wav", "bytes=0-", 404, bare_headers(), std::nullopt},
      {"HEAD", "/pending/saving.wav", std::nullopt, 404, bare_headers(), std::nullopt},
  };
  // No case here expects a body, so the file path may be empty.
  for (const auto& c : cases) check(c, {});
}

// A take is stored as raw floats and gets its WAV header only in the reply. Bytes after the last
// whole frame are dropped, and the header and Content-Length count what remains.
TEST(RespondTakes, RawTakesGetTheirHeaderAndLoseATornFrame) {
  KeptStores stores;
  // 100 frames x 2 channels x 4 bytes = 800, and the three extra bytes are less than one 8-byte
  // frame.
  stores.put_take("stereo", 2, 48000, testing::float_frames(2, 100) + "abc");
  stores.put_take("six", 6, 44100, testing::float_frames(6, 50));
  // A meta with 0 channels is served as mono: 10 frames of 4 bytes make 40, and the odd byte is
  // cut.
  stores.put_take("mono0", 0, 16000, testing::float_frames(1, 10) + "x");

  struct Case {
    std::string id;
    // 44 bytes for one or two channels, but 80 for six, so offsets into the samples must not
    // assume 44.
    uint64_t header;
    uint64_t body;
  };
  for (const Case& c : {Case{"stereo", 44, 800}, Case{"six", 80, 1200}, Case{"mono0", 44, 40}}) {
    Reply reply = respond(stores.layout(), "GET", "/mirror/" + c.id + ".wav", std::nullopt);
    ASSERT_EQ(reply.status, 200) << c.id;
    EXPECT_EQ(reply.headers, served(c.header + c.body)) << c.id;
    const std::string data = brindor::testing::read_file(stores.take_data(c.id));
    ASSERT_EQ(reply.body.size(), c.header + c.body) << c.id;
    EXPECT_EQ(std::string(reply.body.begin(), reply.body.begin() + 4), "RIFF");
    // The header ends with the data chunk's name and its 4-byte size, so the name starts 8 bytes
    // before the samples.
    EXPECT_EQ(std::string(reply.body.begin() + long(c.header) - 8, reply.body.begin() + long(c.header) - 4), "data");
    EXPECT_EQ(std::string(reply.body.begin() + long(c.header), reply.body.end()), data.substr(0, c.body)) << c.id;
  }
  // A range across the end of the header reads both parts.
  Reply straddle = respond(stores.layout(), "GET", "/mirror/six.wav", "bytes=70-89");
  // The range 70-89 is 20 bytes. The header of "six" ends at 80, so ten come from it and ten from
  // the file. The word "data" sits at 80 - 8 = 72, which is offset 2 in this body.
  ASSERT_EQ(straddle.status, 206);
  EXPECT_EQ(straddle.headers, partial(70, 89, 1280));
  const std::string data = brindor::testing::read_file(stores.take_data("six"));
  EXPECT_EQ(std::string(straddle.body.begin() + 10, straddle.body.end()), data.substr(0, 10));
  EXPECT_EQ(std::string(straddle.body.begin() + 2, straddle.body.begin() + 6), "data");
}

TEST(RespondTakes, ATakeAMoverHoldsIsStillSavingAndAGoneOneIsNotFound) {
  KeptStores stores;
  stores.put_take("held", 1, 16000, testing::float_frames(1, 100));
  // Uses the same id and cancelled folder that the layout serves from, so that the claim and the
  // request concern the same take.
  const auto spec = mirror::StoreLayout::in_dirs("held", stores.data() / "in-flight", stores.layout().cancelled);
  {
    // The claim lasts until the end of the block. Without a named variable it would be gone before
    // the requests below.
    auto claim = mirror::claim_mover(spec, mirror::MoverState::Moving);
    // 503 and not 404: the take exists and can be had later, as the 200 after the block shows.
    EXPECT_EQ(respond(stores.layout(), "GET", "/mirror/held.wav", std::nullopt).status, 503);
    EXPECT_EQ(respond(stores.layout(), "GET", "/mirror/held.wav", std::nullopt).headers, bare_headers());
  }
  EXPECT_EQ(respond(stores.layout(), "GET", "/mirror/held.wav", std::nullopt).status, 200);
  // The meta stays behind, so a meta without its raw file counts as not found.
  fs::remove(stores.take_data("held"));
  EXPECT_EQ(respond(stores.layout(), "GET", "/mirror/held.wav", std::nullopt).status, 404);
}

// A WAV header stores its sizes and byte rate in 32 bits, at most 4,294,967,295. A take beyond
// that gets 413 instead of a header with wrapped numbers.
TEST(RespondTakes, ATakeWhoseSizesPass32BitsIsTooLong) {
  KeptStores stores;
  // 600,000,000 x 2 x 4 = 4,800,000,000 bytes a second is too much for the field, although the
  // data is only 80 bytes.
  stores.put_take("fast", 2, 600'000'000, testing::float_frames(2, 10));  // byte rate 4.8 GB/s
  stores.put_take("huge", 2, 48000, testing::float_frames(2, 10));
  stores.put_take("almost", 2, 48000, testing::float_frames(2, 10));
  // Sparse files: the sizes count, not the disk. The RIFF size is the body + 36.
  fs::resize_file(stores.take_data("almost"), 4'294'967'256);  // the last whole frame that fits
  // 4,294,967,264 + 36 = 4,294,967,300 is just over the limit; "almost" is one 8-byte frame
  // shorter and gives 4,294,967,292. Both metas still say 10 frames, so the reply has to go by the
  // size of the file.
  fs::resize_file(stores.take_data("huge"), 4'294'967'264);
  EXPECT_EQ(respond(stores.layout(), "GET", "/mirror/fast.wav", std::nullopt).status, 413);
  EXPECT_EQ(respond(stores.layout(), "GET", "/mirror/huge.wav", std::nullopt).status, 413);
  Reply almost = respond(stores.layout(), "HEAD", "/mirror/almost.wav", "bytes=-8");
  EXPECT_EQ(almost.status, 206);
  // The whole reply is 44 + 4,294,967,256 = 4,294,967,300 bytes, which itself passes 32 bits. Only
  // the RIFF size has to fit, so offsets and lengths must be kept in 64 bits.
  EXPECT_EQ(almost.headers, partial(4'294'967'292, 4'294'967'299, 4'294'967'300));
  // Another limit: 20000 channels x 4 bytes make an 80000-byte frame, and the header's block size
  // has 16 bits. The byte rate, 640,000,000, and the empty data would both fit.
  EXPECT_EQ(float_wav_header(20000, 8000, 0), std::unexpected(OpenError::too_long()));
}

TEST(RespondMeetings, OnlyDeveloperBuildsServeMeetingAudio) {
  const std::string rec = "rec_0123456789abcdefghij";
  KeptStores dev{std::string(core::bundle::kDeveloperId)};
  KeptStores prod{std::string(core::bundle::kProductionId)};
  // Both stores get the same files, so the bundle id alone makes the difference in the replies.
  for (auto* stores : {&dev, &prod}) {
    brindor::testing::write_file(stores->layout().recordings / rec / "audio" / "mix.m4a", testing::pattern(3000));
    brindor::testing::write_file(stores->layout().recordings / rec / "notes" / "bm_abc123.m4a", testing::pattern(10));
  }
  struct Case {
    std::string path;
    std::optional<std::string> range;
    uint16_t status;
    Headers headers;
  };
  // Here 404 and 400 tell apart a known name without a file (input.m4a) and a name that is never
  // served (other.m4a). The URL is not the path on disk: mix.m4a is looked up in the audio folder
  // and note-bm_abc123.m4a in notes as bm_abc123.m4a, while a URL that spells out the audio folder
  // is refused.
  const std::vector<Case> dev_cases = {
      {"/recordings/" + rec + "/mix.m4a", std::nullopt, 200, served(3000, "audio/mp4")},
      {"/recordings/" + rec + "/mix.m4a", "bytes=-100", 206, partial(2900, 2999, 3000, "audio/mp4")},
      {"/recordings/" + rec + "/mix.m4a", "bytes=3000-", 416, unsatisfiable(3000)},
      {"/recordings/" + rec + "/note-bm_abc123.m4a", std::nullopt, 200, served(10, "audio/mp4")},
      {"/recordings/" + rec + "/input.m4a", std::nullopt, 404, bare_headers()},
      {"/recordings/" + rec + "/other.m4a", std::nullopt, 400, bare_headers()},
      {"/recordings/" + rec + "/note-bm_a.m4a", std::nullopt, 400, bare_headers()},
      {"/recordings/" + rec + "/mix.wav", std::nullopt, 400, bare_headers()},
      {"/recordings/rec_short/mix.m4a", std::nullopt, 400, bare_headers()},
      {"/recordings/" + rec, std::nullopt, 400, bare_headers()},
      {"/recordings/" + rec + "/audio/mix.m4a", std::nullopt, 400, bare_headers()},
  };
  for (const auto& c : dev_cases) {
    auto range = c.range ? std::optional<std::string_view>(*c.range) : std::nullopt;
    Reply reply = respond(dev.layout(), "GET", c.path, range);
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.headers, c.headers) << c.path;
  }
  Reply mix = respond(dev.layout(), "GET", "/recordings/" + rec + "/mix.m4a", "bytes=10-19");
  // A pattern byte depends only on its index, so bytes 10 to 19 of the 3000 equal the last ten of
  // a 20-byte pattern.
  EXPECT_EQ(std::string(mix.body.begin(), mix.body.end()), testing::pattern(20).substr(10));
  EXPECT_TRUE(respond(dev.layout(), "HEAD", "/recordings/" + rec + "/mix.m4a", std::nullopt).body.empty());

  // Outside developer builds the answer is 404 for each of these paths, including the malformed
  // ones that get 400 above, so the scheme acts as if meetings did not exist.
  for (const auto& c : dev_cases) {
    Reply reply = respond(prod.layout(), "GET", c.path, std::nullopt);
    EXPECT_EQ(reply.status, 404) << c.path;
    EXPECT_EQ(reply.headers, bare_headers()) << c.path;
  }
}

// A link planted where a store keeps a clip or a meeting's audio points
// outside the stores: it is served as absent, whole or ranged.
TEST(RespondLinks, APlantedLinkIsNotFoundInEveryStore) {
  const std::string rec = "rec_0123456789abcdefghij";
  KeptStores stores{std::string(core::bundle::kDeveloperId)};
  brindor::testing::TempDir outside;
  const fs::path secret = outside.path() / "secret.bin";
  brindor::testing::write_file(secret, testing::pattern(500));
  fs::create_directories(outside.path() / "audio");
  // Makes the linked folders below lead to a real file. Without it a reply that followed the link
  // would also be 404, and the test would prove nothing.
  brindor::testing::write_file(outside.path() / "audio" / "mix.m4a", testing::pattern(500));
  const auto& layout = stores.layout();

  // A failed clip whose WAV is a link, and one whose sidecar is.
  stores.put_pattern_clip("linked-wav", 10);
  // create_symlink fails if the name exists, so the real file goes first. Its sidecar stays valid.
  fs::remove(stores.clip_wav("linked-wav"));
  fs::create_symlink(secret, stores.clip_wav("linked-wav"));
  stores.put_pattern_clip("linked-json", 10);
  const fs::path sidecar = layout.pending / "linked-json.json";
  const fs::path real_sidecar = outside.path() / "linked-json.json";
  // The sidecar keeps its contents and only moves, and the WAV beside the old place stays real.
  // The link is thus the only reason left for a 404.
  fs::rename(sidecar, real_sidecar);
  fs::create_symlink(real_sidecar, sidecar);
  // A kept take whose raw file is a link.
  stores.put_take("linked-take", 1, 16000, testing::float_frames(1, 10));
  fs::remove(stores.take_data("linked-take"));
  fs::create_symlink(secret, stores.take_data("linked-take"));
  // A meeting whose folder is a link, and one whose audio folder is.
  fs::create_directories(layout.recordings);
  // The next three meetings place the link at different depths: the meeting's folder, its audio
  // folder, and the file itself. A check of the last path component alone would miss the first
  // two.
  fs::create_directory_symlink(outside.path(), layout.recordings / rec);
  const std::string rec2 = "rec_abcdefghij0123456789";
  fs::create_directories(layout.recordings / rec2);
  fs::create_directory_symlink(outside.path() / "audio", layout.recordings / rec2 / "audio");
  const std::string rec3 = "rec_zzzzzzzzzz0123456789";
  fs::create_directories(layout.recordings / rec3 / "audio");
  fs::create_symlink(secret, layout.recordings / rec3 / "audio" / "mix.m4a");

  // The paths are all well formed, so a refusal has to come from the files and be 404, not 400.
  const std::vector<std::string> paths = {"/pending/linked-wav.wav",          "/pending/linked-json.wav",
                                         "/mirror/linked-take.wav",          "/recordings/" + rec + "/mix.m4a",
                                         "/recordings/" + rec2 + "/mix.m4a", "/recordings/" + rec3 + "/mix.m4a"};
  // Whole and ranged requests are both tried, so neither way of reading may skip the link check.
  const std::optional<std::string_view> ranges[] = {std::nullopt, "bytes=0-9"};
  for (const auto& path : paths) {
    for (const auto& range : ranges) {
      Reply reply = respond(layout, "GET", path, range);
      EXPECT_EQ(reply.status, 404) << path << (range ? " ranged" : "");
      EXPECT_TRUE(reply.body.empty()) << path;
    }
  }
  // The file behind the links must also be unchanged after all the requests.
  EXPECT_EQ(brindor::testing::read_file(secret), testing::pattern(500));
}

// A store's folder replaced by a link (here the rescued takes' folder) leads
// outside the data folder as well: nothing in it is served.
TEST(RespondLinks, AStoreFolderThatIsALinkServesNothing) {
  KeptStores stores;
  brindor::testing::TempDir outside;
  stores.put_take("rescued", 1, 16000, testing::float_frames(1, 10));
  // A take is found here as well as in the cancelled folder, which the first request below
  // confirms.
  const fs::path rescue = stores.layout().pending / "recordings";
  fs::create_directories(rescue);
  // The meta and the raw data move together, since a take needs both to be served.
  for (const char* ext : {".json", ".f32"}) {
    fs::rename(stores.layout().cancelled / (std::string("rescued") + ext), rescue / (std::string("rescued") + ext));
  }
  // Shows the take is served from a real folder, so the 404s that follow can only come from the
  // link.
  EXPECT_EQ(respond(stores.layout(), "GET", "/mirror/rescued.wav", std::nullopt).status, 200);
  fs::rename(rescue, outside.path() / "recordings");
  // The same files stay reachable at the same path, now through a link. The files themselves are
  // not links, so the folder has to be checked too.
  fs::create_directory_symlink(outside.path() / "recordings", rescue);
  EXPECT_EQ(respond(stores.layout(), "GET", "/mirror/rescued.wav", std::nullopt).status, 404);
  EXPECT_EQ(respond(stores.layout(), "GET", "/mirror/rescued.wav", "bytes=0-9").status, 404);
}

// The history's clips: the WAV file the archive saved, served whole or by
// ranges like any kept clip; only ids the shared validator passes name a file.
TEST(RespondArchive, ServesTheArchivedWavByRangesAndRefusesBadNames) {
  KeptStores stores;
  const std::string id = "20260301-140509.123Z";
  const std::string pcm = testing::pattern(4000);
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  fs::create_directories(stores.layout().archive);
  // The archive's own writer makes the file, so the test reads a real WAV header rather than
  // pattern bytes.
  ASSERT_TRUE(history::archive::write_wav_atomic(stores.layout().archive, id, {bytes, pcm.size()}));
  const fs::path file = stores.layout().archive / (id + ".wav");
  const std::string whole = brindor::testing::read_file(file);
  // 44 bytes of header and 4000 of samples. The ranges in the table rest on this size, so the test
  // stops if it differs.
  ASSERT_EQ(whole.size(), 4044u);
  // The target is a valid clip in the same folder, and the link is still served as absent: being a
  // link is enough, wherever it points.
  fs::create_symlink(file, stores.layout().archive / "linked.wav");
  const std::string path = "/archive/" + id + ".wav";
  const std::string long_name(129, 'a');
  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> range;
    uint16_t status;
    Headers headers;
    std::optional<std::pair<size_t, size_t>> body;
  };
  // The suffix -100 of 4044 starts at 4044 - 100 = 3944, and 4044- begins just past the last byte,
  // 4043. An id one millisecond off is well formed and so 404, while names that break the id rule
  // or don't end in .wav are 400.
  const std::vector<Case> cases = {
      {"GET", path, std::nullopt, 200, served(4044), std::pair{0ul, 4043ul}},
      {"GET", path, "bytes=0-43", 206, partial(0, 43, 4044), std::pair{0ul, 43ul}},
      {"GET", path, "bytes=4000-", 206, partial(4000, 4043, 4044), std::pair{4000ul, 4043ul}},
      {"HEAD", path, "bytes=-100", 206, partial(3944, 4043, 4044), std::nullopt},
      {"GET", path, "bytes=4044-", 416, unsatisfiable(4044), std::nullopt},
      {"GET", "/archive/20260301-140509.124Z.wav", std::nullopt, 404, bare_headers(), std::nullopt},
      {"GET", "/archive/linked.wav", std::nullopt, 404, bare_headers(), std::nullopt},
      {"GET", "/archive/.hidden.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/archive/../pending/c.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/archive/a%2Fb.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/archive/a b.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/archive/" + long_name + ".wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/archive/.wav", std::nullopt, 400, bare_headers(), std::nullopt},
      {"GET", "/archive/" + id + ".json", std::nullopt, 400, bare_headers(), std::nullopt},
      {"POST", path, std::nullopt, 405, bare_headers(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto range = c.range ? std::optional<std::string_view>(*c.range) : std::nullopt;
    Reply reply = respond(stores.layout(), c.method, c.path, range);
    const std::string label = fmt::format("{} {} [{}]", c.method, c.path, c.range.value_or("none"));
    EXPECT_EQ(reply.status, c.status) << label;
    EXPECT_EQ(reply.headers, c.headers) << label;
    // Cases without a body compare with an empty string, so one check covers both kinds.
    const std::string want = c.body ? whole.substr(c.body->first, c.body->second - c.body->first + 1) : "";
    EXPECT_TRUE(std::string(reply.body.begin(), reply.body.end()) == want) << label;
  }
  // Through the scheme's request, as the page asks.
  shell::UriRequest request;
  request.uri = "brindor-audio://localhost" + path;
  request.headers = {{"Range", "bytes=0-3"}};
  auto response = http_response_in(stores.layout(), request);
  EXPECT_EQ(response.status, 206);
  // The first four bytes of the file, which shows that the Range header got through the request to
  // the reply.
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "RIFF");
}

TEST(HttpResponse, PathAndRangeComeFromTheRequest) {
  KeptStores stores;
  stores.put_pattern_clip("c1", 1000);
  struct Case {
    std::string uri;
    Headers headers;
    int status;
  };
  // The Range name matches in any case, the host is not checked, and a query or fragment is cut
  // off before the path is read. A value with a control or non-ASCII byte counts as no range and
  // gives the whole clip with 200, though a leading tab is accepted. A URI without a path is
  // refused with 400.
  const std::vector<Case> cases = {
      {"brindor-audio://localhost/pending/c1.wav", {{"range", "bytes=0-9"}}, 206},
      {"brindor-audio://any.host/pending/c1.wav?x=1#t", {{"Range", "bytes=0-9"}}, 206},
      {"brindor-audio:///pending/c1.wav", {}, 200},
      {"brindor-audio://localhost/pending/c1.wav", {{"Range", "bytes=0-9\x01"}}, 200},  // not visible ASCII
      {"brindor-audio://localhost/pending/c1.wav", {{"Range", "bytes=0-9\xc3\xa9"}}, 200},
      {"brindor-audio://localhost/pending/c1.wav", {{"Range", "\tbytes=0-9"}}, 206},
      {"brindor-audio://localhost", {}, 400},
  };
  for (const auto& c : cases) {
    shell::UriRequest request;
    request.uri = c.uri;
    request.headers = c.headers;
    EXPECT_EQ(http_response_in(stores.layout(), request).status, c.status) << c.uri;
  }
  shell::UriRequest head;
  head.method = "HEAD";
  head.uri = "brindor-audio://localhost/pending/c1.wav";
  auto response = http_response_in(stores.layout(), head);
  EXPECT_EQ(response.status, 200);
  // HEAD announces the 1000 bytes a GET would send, while the body stays empty.
  EXPECT_EQ(response.headers, served(1000));
  EXPECT_TRUE(response.body.empty());
}

}  // namespace
}  // namespace brindor::kept_audio
