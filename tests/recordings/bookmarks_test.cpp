/*
 * Checks how a recording's bookmarks file is read, written and refused. Most cases start from the
 * sample in its file form, change the document and hand the text back to the parser, which answers
 * either the bookmarks or one word for the first rule broken. Where a document breaks two rules,
 * the expected word fixes the order of the checks, so moving a check in the parser can fail a case
 * here. Faults that a parsed document cannot hold, such as a repeated key or broken text, are made
 * in the text itself.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recordings/model/bookmarks.h"
#include "recordings/model/codec.h"
#include "samples.h"

namespace brindor::recordings::model {
namespace {

using recordings::testing::sample_bookmarks;

// After the bm_ prefix come 6 to 40 characters; both ends are tried from each side. Capitals are
// refused, and so is another kind's prefix.
TEST(BookmarkId, Rule) {
  EXPECT_FALSE(valid_bookmark_id("bm_" + std::string(5, 'a')));
  EXPECT_TRUE(valid_bookmark_id("bm_" + std::string(6, 'a')));
  EXPECT_TRUE(valid_bookmark_id("bm_" + std::string(40, '0')));
  EXPECT_FALSE(valid_bookmark_id("bm_" + std::string(41, 'a')));
  EXPECT_FALSE(valid_bookmark_id("bm_AAAAAA"));
  EXPECT_FALSE(valid_bookmark_id("rec_aaaaaa"));
}

// Returns a reference into the document, so a case's edits change what is later dumped and parsed.
util::OrderedJson& first(util::OrderedJson& doc) { return doc["bookmarks"][0]; }

struct BookmarkCase {
  const char* name;
  std::function<void(util::OrderedJson&)> change;  // on the file form's document
  // The error word expected from the parser; empty means the document must be read without error.
  std::string word;
};

TEST(ParseBookmarks, FirstFailingWord) {
  const std::vector<BookmarkCase> cases = {
      {"sample", [](util::OrderedJson&) {}, ""},
      {"extra key at the top is ignored", [](util::OrderedJson& d) { d["color"] = "red"; }, ""},
      {"key color inside a bookmark", [](util::OrderedJson& d) { first(d)["color"] = "red"; }, "shape"},
      {"extra key inside a note", [](util::OrderedJson& d) { first(d)["note"]["color"] = 1; }, "shape"},
      {"a required key missing", [](util::OrderedJson& d) { first(d).erase("updated_at"); }, "shape"},
      {"absent optionals read", [](util::OrderedJson& d) {
         // Here the keys are missing altogether, while the file form writes them as null. Both
         // must read as absent.
         first(d).erase("headline");
         first(d).erase("note");
       }, ""},
      {"segment_id key beats a wrong schema", [](util::OrderedJson& d) {
         // Two faults at once: the segment reference is answered, so it has to be looked for
         // before the schema number is judged.
         d["schema"] = 2;
         first(d)["segment_id"] = 3;
       }, "segment_reference"},
      {"word_index key", [](util::OrderedJson& d) { first(d)["note"]["word_index"] = 3; }, "segment_reference"},
      {"a seg_ text anywhere", [](util::OrderedJson& d) { first(d)["text"] = "seg_12 was said"; }, "segment_reference"},
      {"a seg_ headline beats shape", [](util::OrderedJson& d) {
         // The unknown key alone would answer shape, so this puts the reference search ahead of
         // the key check too.
         first(d)["headline"] = "seg_x";
         first(d)["color"] = 1;
       }, "segment_reference"},
      {"seg_ outside the bookmarks is no reference", [](util::OrderedJson& d) { d["other"] = "seg_1"; }, ""},
      {"schema 2", [](util::OrderedJson& d) { d["schema"] = 2; }, "schema"},
      {"bad recording id", [](util::OrderedJson& d) { d["recording_id"] = "rec_"; }, "bad_id"},
      {"bad bookmark id", [](util::OrderedJson& d) { first(d)["id"] = "bm_12"; }, "bad_id"},
      {"repeated bookmark id", [](util::OrderedJson& d) {
         // The second bookmark takes the first one's id. With its note null, no audio path is left
         // to disagree with the new id, so the repetition is the one fault.
         d["bookmarks"][1]["id"] = "bm_aaaaaa";
         d["bookmarks"][1]["note"] = nullptr;
       }, "bad_id"},
      {"end 99 below start 100", [](util::OrderedJson& d) { d["bookmarks"][1]["end_ms"] = 99; }, "bookmark_span"},
      {"auto end below auto start", [](util::OrderedJson& d) { first(d)["auto_end_ms"] = 0; first(d)["auto_start_ms"] = 1; },
       "bookmark_span"},
      {"note names another bookmark", [](util::OrderedJson& d) { first(d)["note"]["audio"] = "notes/bm_bbbbbb.m4a"; },
       "bookmark_note"},
      {"note as .pcm", [](util::OrderedJson& d) { first(d)["note"]["audio"] = "notes/bm_aaaaaa.pcm"; }, "bookmark_note"},
      {"note ends before it starts", [](util::OrderedJson& d) { first(d)["note"]["end_ms"] = 999; }, "bookmark_note"},
      {"count above u32", [](util::OrderedJson& d) { first(d)["text_revision"] = 4294967296ull; }, "shape"},
  };
  for (const auto& c : cases) {
    // Each case gets a freshly parsed sample, so no edit leaks into the next. In the last case
    // 4294967296 is one more than a 32-bit count can hold.
    auto doc = util::OrderedJson::parse(file_form(sample_bookmarks()).value());
    c.change(doc);
    const auto got = parse_bookmarks(doc.dump());
    EXPECT_EQ(got ? "" : std::string(got.error().word), c.word) << c.name;
  }
}

TEST(ParseBookmarks, RepeatedKeyKeepsItsLastValue) {
  auto text = file_form(sample_bookmarks()).value();
  const auto at = text.find("\"text_revision\": 2");
  ASSERT_NE(at, std::string::npos);
  // The repeat is put into the text because a document object holds one value per key. The 9 goes
  // in front of the existing 2, so reading 2 shows that the later one wins.
  text.insert(at, "\"text_revision\": 9,\n      ");
  const auto got = parse_bookmarks(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bookmarks[0].text_revision, 2u);
}

TEST(ParseBookmarks, NotJsonIsShape) {
  EXPECT_EQ(parse_bookmarks("{").error().word, "shape");
  EXPECT_EQ(parse_bookmarks("[]").error().word, "shape");
  // The bytes C3 28 are not valid UTF-8: C3 must be followed by a continuation byte, and 28 is
  // none.
  EXPECT_EQ(parse_bookmarks("\"\xC3\x28\"").error().word, "shape");
}

TEST(ParseBookmarks, FileFormRoundTripsWithNulls) {
  const auto f = sample_bookmarks();
  const auto text = file_form(f).value();
  EXPECT_EQ(parse_bookmarks(text).value(), f);
  const auto doc = util::OrderedJson::parse(text);
  EXPECT_TRUE(doc["bookmarks"][1]["note"].is_null());
  EXPECT_TRUE(doc["bookmarks"][0]["line"].is_null());
  // Absent values still take up a key, so the count of 16 holds whichever optionals are set.
  EXPECT_EQ(doc["bookmarks"][0].size(), 16u);
}

TEST(SegmentReference, WalksEveryDepth) {
  EXPECT_TRUE(holds_segment_reference(util::Json::parse(R"([[{"a": [{"my_segments": 1}]}]])")));
  EXPECT_TRUE(holds_segment_reference(util::Json::parse(R"({"a": ["x", ["seg_9"]]})")));
  // A text counts only when it begins with seg_ in lower case: the bare seg, the capitals and the
  // xseg_1 with a letter in front all pass.
  EXPECT_FALSE(holds_segment_reference(util::Json::parse(R"({"a": ["seg", "SEG_1", "xseg_1", 1, null, true]})")));
  EXPECT_TRUE(holds_segment_reference(util::Json("seg_")));
  EXPECT_TRUE(holds_segment_reference(util::Json("seg_1")));
}

}  // namespace
}  // namespace brindor::recordings::model
