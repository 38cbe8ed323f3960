// A mutation fuzz of grounding and candidate rows over the replies and
// transcripts in ground_corpus/: values of other types, deep nesting, empty
// and huge strings, repeated ids and elements. Nothing may crash, and every
// row kept must be tied to the transcripts passed in. CI runs a short
// fixed-seed pass; BRINDOR_FUZZ_RUNS=N runs N mutations with a fresh seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "rivozuv_cloud/candidates.h"
#include "rivozuv_cloud/ground.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud::ground {
namespace {

using util::Json;

// Mutates parsed corpus documents and sends them through grounding and candidate building, then
// checks each resulting row against the transcripts. The corpus is looked up under
// BRINDOR_SOURCE_DIR, or the working directory when that is unset. One generator is passed by
// reference through all the random helpers, so an added or removed draw changes every document
// after it for the same seed. Each transcript gets a timestamp made from its row index, which lets
// the row check get from a candidate back to its source text.
Json read_corpus(const std::string& name) {
  const char* source = std::getenv("BRINDOR_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/tests/rivozuv_cloud/ground_corpus/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// "sea" and "the" are also in run_one's lexicon, and "sea" is the heard side of its rule, so
// random text can reach those lookups. The rest covers case pairs, non-ASCII letters, punctuation,
// id-like strings and blanks.
const std::vector<std::string> kWords = {"the", "cooper", "netties", "Apple", "apple", "σίσυφος", "İ", "x_y", "½",
                                         ".", "\u2019", "sea", "n0", "o1", "zz", "", " ", "\n"};

std::string random_text(std::mt19937_64& rng) {
  switch (rng() % 5) {
    case 0: return "";
    // One byte repeated up to 4999 times. Index 4 picks the first of the two UTF-8 bytes of the
    // accented letter, so that choice yields invalid text.
    case 1: return std::string(rng() % 5000, "ax .\u00e9"[rng() % 5]);
    case 2: {
      std::string s(rng() % 16, 'x');
      for (auto& c : s) c = static_cast<char>(rng() % 256);  // broken UTF-8 too
      return s;
    }
    default: {
      std::string s;
      // Joins up to five words and leaves the space out about one time in three, so words also run
      // together.
      for (size_t i = rng() % 6; i > 0; --i) s += kWords[rng() % kWords.size()] + (rng() % 3 ? " " : "");
      return s;
    }
  }
}

Json random_value(std::mt19937_64& rng) {
  switch (rng() % 7) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    // The cast comes before the subtraction; in unsigned arithmetic 0 - 1 would wrap instead of
    // giving -1.
    case 2: return static_cast<int64_t>(rng() % 3) - 1;
    // Covers values inside and outside the range of a confidence: 512 scaled by 2^-10 is 0.5,
    // while 999 scaled by 2^0 stays 999.
    case 3: return std::ldexp(static_cast<double>(rng() % 1000), -static_cast<int>(rng() % 12));
    case 4: return Json::array({random_text(rng), kWords[rng() % kWords.size()]});
    case 5: return Json::object();
    default: return random_text(rng);
  }
}

// Depth 2 turns 5 into [[5]]; depth 0 returns the value unchanged.
Json nested(Json value, size_t depth) {
  for (size_t i = 0; i < depth; ++i) value = Json::array({std::move(value)});
  return value;
}

// Every value of the document, depth first, as pointers to mutate in place.
void collect(Json& node, std::vector<Json*>& out) {
  out.push_back(&node);
  if (node.is_structured()) {
    for (auto& child : node) collect(child, out);
  }
}

void mutate(Json& doc, std::mt19937_64& rng) {
  std::vector<Json*> nodes;
  collect(doc, nodes);
  // One node is picked and changed once, then the pointers are dropped. A change can move or
  // destroy the children of a node, so the list must not be reused for a second mutation. The root
  // can be picked too, so a document may stop being an object.
  Json& target = *nodes[rng() % nodes.size()];
  switch (rng() % 6) {
    case 0: target = random_value(rng); break;                // type
    case 1: target = nested(std::move(target), 1 + rng() % 300); break;  // nesting
    case 2: target = random_text(rng); break;                 // length
    case 3:                                                   // repetition
      if (target.is_array() && !target.empty()) {
        // Copied first, because push_back may reallocate the array and leave a reference into it
        // dangling.
        const Json copy = target[rng() % target.size()];
        for (size_t i = rng() % 200; i > 0; --i) target.push_back(copy);
      }
      break;
    case 4:
      if (target.is_object()) target[kWords[rng() % kWords.size()]] = random_value(rng);
      break;
    default:
      if (target.is_array() && !target.empty()) target.erase(target.begin() + static_cast<long>(rng() % target.size()));
      break;
  }
}

struct Input {
  Transcripts transcripts;
  std::vector<Row> rows;
  candidates::IdMap ids;
};

// Non-string values are skipped and a document that is not an object gives an empty input. The id
// map, the row's position and its timestamp agree: the third text kept has index 2 and time
// 1'700'000'002.
Input input_from(const Json& doc) {
  Input in;
  if (!doc.is_object()) return in;
  for (const auto& [id, text] : doc.items()) {
    if (!text.is_string()) continue;
    in.transcripts.emplace(id, text.get<std::string>());
    in.ids.emplace(id, in.rows.size());
    in.rows.push_back(Row{text.get<std::string>(), std::nullopt, 1'700'000'000 + static_cast<int64_t>(in.rows.size())});
  }
  return in;
}

void check_rows(const candidates::Candidates& out, const Input& in, const std::string& what) {
  for (const auto& row : out.rows) {
    ASSERT_TRUE(row.is_object()) << what;
    const auto heard = row["heard"].get<std::string>();
    // The limit counts Unicode scalars, not bytes, so non-ASCII context may take more bytes than
    // this number.
    ASSERT_LE(vocab_text::scalar_count(row["context"].get<std::string>()), candidates::kContextChars) << what;
    const auto& ts = row["evidence_ts"];
    ASSERT_FALSE(ts.empty()) << what;
    bool found = false;
    for (const auto& t : ts) {
      const auto at = t.get<int64_t>() - 1'700'000'000;
      ASSERT_TRUE(at >= 0 && static_cast<size_t>(at) < in.rows.size()) << what;
      // One cited row with the heard text is enough; the others need only exist.
      found = found || find_term(in.rows[static_cast<size_t>(at)].text, heard, 0).has_value();
    }
    ASSERT_TRUE(found) << heard << " in " << what;
  }
}

void run_one(const Json& reply, const Json& transcripts, const std::string& what) {
  const auto in = input_from(transcripts);
  VocabContext context;
  context.rules = {{"sea", "see"}};
  context.rejected_terms = {"anna"};
  const auto lexicon = words::Lexicon::known({"sea", "the", "cubes"});
  (void)reply_words(reply);
  const auto grounded = ground(reply, in.transcripts, context, lexicon);
  const auto out = candidates::candidates_from(grounded, in.rows, in.ids, {}, lexicon, candidates::Options{},
                                               replacement::Dictionary({"Kubernetes"}, {}));
  check_rows(out, in, what);
}

// Guards the fuzz itself: check_rows passes on an empty list, so if the unmutated reply gave no
// rows, the mutation test would prove nothing.
TEST(GroundFuzz, CorpusRepliesReachRows) {
  const auto transcripts = read_corpus("transcripts.json");
  const auto full = read_corpus("reply_full.json");
  const auto in = input_from(transcripts);
  const auto grounded = ground(full, in.transcripts, VocabContext{}, words::Lexicon::known({}));
  const auto out = candidates::candidates_from(grounded, in.rows, in.ids, {}, words::Lexicon::known({}),
                                               candidates::Options{}, replacement::Dictionary({}, {}));
  EXPECT_FALSE(out.rows.empty());
  check_rows(out, in, "full");
}

TEST(GroundFuzz, MutatedRepliesAndTranscripts) {
  const std::vector<Json> replies = {read_corpus("reply_full.json"), read_corpus("reply_odd.json")};
  const auto transcripts = read_corpus("transcripts.json");
  const char* runs_env = std::getenv("BRINDOR_FUZZ_RUNS");
  // A value without leading digits parses as 0, and then no mutation runs.
  const size_t runs = runs_env ? std::strtoull(runs_env, nullptr, 10) : 400;
  const uint64_t seed = runs_env ? std::random_device{}() : 7;
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < runs; ++i) {
    Json reply = replies[rng() % replies.size()];
    Json texts = transcripts;
    // One to four mutations stack on this run's copies, about three in four on the reply.
    for (size_t m = 1 + rng() % 4; m > 0; --m) mutate(rng() % 4 ? reply : texts, rng);
    // The generator is not reseeded for each run, so repeating run i means replaying the runs
    // before it from the same seed.
    run_one(reply, texts, "seed " + std::to_string(seed) + " run " + std::to_string(i));
    // A failed ASSERT in check_rows leaves only that function, so the loop has to stop here.
    if (HasFatalFailure()) return;
  }
  if (runs_env) std::printf("fuzz: %zu runs, seed %llu\n", runs, static_cast<unsigned long long>(seed));
}

}  // namespace
}  // namespace brindor::rivozuv_cloud::ground
