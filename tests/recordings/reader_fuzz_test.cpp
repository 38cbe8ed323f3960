// Seeded random mutations of the record files in corpus/ through the strict
// readers: every input answers a record or one known word, never a crash, and
// a record that reads is written and read back unchanged. Set
// BRINDOR_RECORDINGS_FUZZ_ITERATIONS for a longer run.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recordings/model/codec.h"
#include "recordings/model/bookmarks.h"
#include "recordings/model/chat.h"
#include "recordings/model/manifest.h"
#include "recordings/model/transcript.h"
#include "support/temp_home.h"

namespace brindor::recordings::model {
namespace {

size_t iterations() {
  const char* env = std::getenv("BRINDOR_RECORDINGS_FUZZ_ITERATIONS");
  // Text that is not a number reads as 0, which means no mutants at all; the tests then fail on
  // their count of records read.
  return env ? std::strtoull(env, nullptr, 10) : 4000;
}

std::vector<std::string> corpus(const std::string& prefix) {
  std::vector<std::string> out;
  const auto dir = brindor::testing::source_dir() / "tests/recordings/corpus";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) files.push_back(e.path());
  }
  // Directory order is unspecified. Sorting fixes which seed meets which random numbers, so a
  // failing input comes back on the next run.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) out.push_back(brindor::testing::read_file(f));
  return out;
}

// Makes one of six edits in place: flip a bit, insert a token, erase, duplicate, truncate or
// overwrite a byte. Truncation can leave the text empty, so the edits that need an existing byte
// check for that and then do nothing.
void mutate(std::string& b, std::mt19937_64& rng) {
  // Pieces that keep a mutant close to JSON yet wrong in type, range or structure. The two long
  // numbers are one past the largest unsigned 32-bit and 64-bit values, and the lone \xff and \xC3
  // bytes are not valid UTF-8.
  static const char* const tokens[] = {"5.0", "-1", "null", "\"", "{", "}", "[", "]", ",", ":", "4294967296",
                                       "18446744073709551616", "\"Stopped\"", "\xff", "\xC3", "\\u0000", "1e3",
                                       "\"seg_1\"", "[[", "true", "\"x\":1,", "\n", " "};
  // Answers 0 to n-1, and 0 for n = 0, where the remainder would be undefined. Callers pass size +
  // 1 where the end of the text is also a valid position.
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : size_t(rng() % n); };
  switch (rng() % 6) {
    case 0:
      if (!b.empty()) b[pick(b.size())] ^= char(1u << (rng() % 8));
      break;
    case 1: b.insert(pick(b.size() + 1), tokens[rng() % std::size(tokens)]); break;
    case 2:
      if (!b.empty()) {
        const size_t at = pick(b.size());
        // The length is capped by what is left: with 3 bytes after the position it erases 1 to 3,
        // otherwise at most 16.
        b.erase(at, 1 + pick(std::min<size_t>(16, b.size() - at)));
      }
      break;
    case 3:
      if (!b.empty()) {
        const size_t at = pick(b.size());
        // Copies up to 32 bytes, fewer near the end because substr stops there. Inserting them
        // elsewhere gives repeated keys and elements.
        const auto chunk = b.substr(at, 1 + pick(32));
        b.insert(pick(b.size() + 1), chunk);
      }
      break;
    case 4: b.resize(pick(b.size() + 1)); break;
    default:
      if (!b.empty()) b[pick(b.size())] = char(rng());
      break;
  }
}

// Runs the reader over mutants of each seed; check sees each answer.
template <class Parse, class Check>
void fuzz(const std::vector<std::string>& seeds, Parse parse, Check check, uint64_t seed) {
  // An assertion here leaves only this helper. It also guards the remainder below, which has no
  // meaning for an empty list.
  ASSERT_FALSE(seeds.empty());
  // The generator's sequence is fixed by the standard, so the same seed and corpus give the same
  // mutants.
  std::mt19937_64 rng(seed);
  const size_t n = iterations();
  for (size_t i = 0; i < n; ++i) {
    // Takes the seeds in turn, as a copy, so edits do not pile up from one mutant to the next.
    std::string input = seeds[i % seeds.size()];
    const int rounds = 1 + int(rng() % 4);
    for (int r = 0; r < rounds; ++r) mutate(input, rng);
    check(input, parse(input));
  }
}

TEST(ReaderFuzz, ManifestAnswersARecordOrAKnownWord) {
  const std::set<std::string> words = {"shape", "schema", "bad_id", "streams", "stream_file",
                                       "muted_span", "route_spans", "ended_reason"};
  size_t read = 0;
  // The seeds themselves must read; a stale corpus file would otherwise go unnoticed among the
  // refused mutants.
  for (const auto& s : corpus("manifest_")) ASSERT_TRUE(parse_manifest(s).has_value()) << s;
  fuzz(corpus("manifest_"), parse_manifest, [&](const std::string& input, const auto& got) {
    if (!got) {
      EXPECT_TRUE(words.contains(std::string(got.error().word))) << got.error().word;
      return;
    }
    ++read;
    const auto text = file_form(*got);
    // Whatever the reader accepts, the writer has to accept too; a record that cannot be written
    // means the two disagree on the rules.
    ASSERT_TRUE(text.has_value()) << input;
    // Compares records and not texts, because a mutant may differ from the written form in spacing
    // alone.
    EXPECT_EQ(parse_manifest(*text).value(), *got) << input;
  }, 0x6d616e69);
  EXPECT_GT(read, 0u);  // the mutants reach past the reader
}

TEST(ReaderFuzz, TranscriptAndPartAnswerARecordOrAKnownWord) {
  const std::set<std::string> words = {"shape", "schema", "bad_id", "revision", "speaker", "segment_order",
                                       "segment_id", "segment_bounds", "words", "word_text", "word_order",
                                       "word_bounds", "text_mismatch", "range"};
  size_t read = 0;
  // Builds a check bound to one parser, so both kinds share the words and the counter. The inner
  // lambda copies parse, since a reference to this parameter would dangle after the return.
  auto check = [&](const auto& parse) {
    return [&, parse](const std::string& input, const auto& got) {
      if (!got) {
        EXPECT_TRUE(words.contains(std::string(got.error().word))) << got.error().word;
        return;
      }
      ++read;
      EXPECT_EQ(parse(file_form(*got).value()).value(), *got) << input;
    };
  };
  fuzz(corpus("transcript_"), parse_transcript, check(parse_transcript), 0x7472616e);
  fuzz(corpus("part_"), parse_part, check(parse_part), 0x70617274);
  EXPECT_GT(read, 0u);
}

TEST(ReaderFuzz, BookmarksAnswerARecordOrAKnownWord) {
  const std::set<std::string> words = {"shape", "segment_reference", "schema", "bad_id", "bookmark_span",
                                       "bookmark_note"};
  size_t read = 0;
  fuzz(corpus("bookmarks_"), parse_bookmarks, [&](const std::string& input, const auto& got) {
    if (!got) {
      EXPECT_TRUE(words.contains(std::string(got.error().word))) << got.error().word;
      return;
    }
    ++read;
    EXPECT_EQ(parse_bookmarks(file_form(*got).value()).value(), *got) << input;
  }, 0x626f6f6b);
  EXPECT_GT(read, 0u);
}

TEST(ReaderFuzz, ChatAnswersLinesOrAKnownWord) {
  const std::set<std::string> words = {"shape", "schema", "bad_id", "chat_role", "citation_span",
                                       "citation_quote", "citation_scope"};
  size_t read = 0;
  fuzz(corpus("chat_"), parse_chat_counted, [&](const std::string&, const auto& got) {
    if (!got) {
      EXPECT_TRUE(words.contains(std::string(got.error().word))) << got.error().word;
      return;
    }
    ++read;
    std::string again;
    // The chat form is one reply to a line, so the newline has to be put back before the text can
    // be read again.
    for (const auto& line : got->lines) again += reply_form(line).value() + "\n";
    // Only the lines are compared: a mutant may have lost a torn last line, while the rewritten
    // text has none to lose.
    EXPECT_EQ(parse_chat_counted(again).value().lines, got->lines);
  }, 0x63686174);
  EXPECT_GT(read, 0u);
}

TEST(ReaderFuzz, DeepNestingIsShapeNotACrash) {
  // The 100,000 brackets are all closed again, so the depth is the trouble and not a missing end.
  // A reader that recursed without a limit would run out of stack here.
  const std::string deep = "{\"schema\":1,\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_EQ(parse_manifest(deep).error().word, "shape");
  EXPECT_EQ(parse_bookmarks(deep).error().word, "shape");
  // The deep text is the last line and has no newline after it, so the chat reader drops it as
  // torn and still answers a value.
  EXPECT_TRUE(parse_chat_counted("\n" + deep).value().dropped_torn_line);
}

}  // namespace
}  // namespace brindor::recordings::model
