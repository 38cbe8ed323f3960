// The suggestion queue's two waits: settle_for_write over a 20,000-row history
// and a 500-candidate queue (what a review waits for while the run holds the
// suggestions lock), and get_vocab_suggestions' reply over the same queue on
// the database route with turned-off words to filter. Then the request:
// selecting and rendering 60,000 characters of a 20,000-row history, and the
// risk check over 60,000 characters; and grounding a reply over them. Last,
// one whole cloud call with a transport and a word source that answer at once.
// And the review: 50 corrections accepted from a 500-candidate queue on a
// 10,000-word dictionary, beside the dictionary's write cycle for the same 50.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/bundle.h"
#include "core/paths.h"
#include "dictionary/command_bodies.h"
#include "dictionary/route.h"
#include "dictionary/rows.h"
#include "dictionary/store.h"
#include "history/history.h"
#include "rivozuv_cloud/candidates.h"
#include "rivozuv_cloud/ground.h"
#include "rivozuv_cloud/request.h"
#include "rivozuv_cloud/run_helpers.h"
#include "rivozuv_cloud/replies.h"
#include "rivozuv_cloud/review.h"
#include "rivozuv_cloud/risk.h"
#include "rivozuv_cloud/run.h"
#include "rivozuv_cloud/settle.h"
#include "rivozuv_cloud/suggestions.h"
#include "vocab_text/vocab_text.h"
#include "smoke.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
using brindor::util::Json;
namespace rc = brindor::rivozuv_cloud;

// The history rows are one second apart, so the timestamps run from kFirstTs to kFirstTs + 19,999.
// A stamp of kFirstTs + kRows or later therefore matches no row written by write_history.
constexpr int kRows = 20'000;
constexpr int kCandidates = 500;
constexpr int64_t kFirstTs = 1'770'000'000;

// A throwaway home directory for one benchmark. Create it before asking for app_data_dir, since
// the constructor points HOME at the new directory and makes the data directory. The destructor
// deletes the tree but leaves HOME as it is; the next Home sets it again.
struct Home {
  fs::path path;
  Home() {
    // mkdtemp replaces the six X characters in place, so it needs this writable string and not a
    // temporary or a literal.
    std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-") + "XXXXXX")).string();
    path = ::mkdtemp(tmpl.data());
    ::setenv("HOME", path.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    // Several benchmarks each make a Home in one process, so the paths are initialised only by the
    // first.
    if (!brindor::core::paths::is_initialised()) brindor::core::paths::init(std::string(brindor::core::bundle::kDeveloperId));
    fs::create_directories(brindor::core::paths::app_data_dir());
  }
  ~Home() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Writes one line per entry, oldest first. The row number at the end of the text keeps the texts
// distinct.
void write_history(const fs::path& file) {
  std::ofstream out(file);
  for (int i = 0; i < kRows; ++i) {
    brindor::history::HistoryEntry entry;
    entry.ts = kFirstTs + i;
    entry.text = "a dictation of an ordinary length that mentions Kubernetes and Postgres now and then, row " +
                 std::to_string(i);
    entry.backend = "local";
    entry.session_id = "20260301-120000.000Z";
    out << *brindor::history::history_line(entry) << "\n";
  }
}

// Half the candidates cite a row that is gone; a few are settled words.
Json queue() {
  Json candidates = Json::array();
  for (int i = 0; i < kCandidates; ++i) {
    const std::string meant = "Term" + std::to_string(i);
    // Each candidate cites two stamps. The first, i * 7, is at most 3,493 and so hits a row. The
    // second misses for odd i: candidate 3 cites offsets 21 and 20,003, while candidate 4 cites 28
    // and 4. Confidence runs from 0.50 to 0.99 and starts again every 50 candidates.
    candidates.push_back({{"meant", meant},
                          {"term", meant},
                          {"heard", "term " + std::to_string(i)},
                          {"from", "term " + std::to_string(i)},
                          {"row_kind", i % 3 == 0 ? "term" : "replacement"},
                          {"confidence", 0.5 + (i % 50) / 100.0},
                          {"why", "heard several times in dictations about work"},
                          {"context", "… and then the term " + std::to_string(i) + " came up again …"},
                          {"evidence_ts", {kFirstTs + i * 7, i % 2 ? kFirstTs + kRows + i : kFirstTs + i}}});
  }
  return {{"candidates", candidates}, {"summary", ""}, {"model", "claude-sonnet-5-5"},
          {"generated_at", "2026-03-02T08:00:00+01:00"}, {"schema_version", 3}, {"engine_kind", "cloud"}};
}

// Everything that can be prepared once, the history file, the queue and the word lists, is built
// before the loop. The input document is const, so each iteration settles the same 500 candidates.
void BM_SettleForWrite(benchmark::State& state) {
  Home home;
  const fs::path data = brindor::core::paths::app_data_dir();
  write_history(data / "history.jsonl");
  brindor::history::LaunchHooks hooks;
  hooks.keep_history = [] { return true; };
  const brindor::history::History history(data / "history.jsonl", hooks);
  const Json doc = queue();
  // 2,000 words that match no candidate give the lookup a realistic size; Term4, added last, is
  // the meant form of candidate 4.
  std::vector<std::string> terms;
  for (int i = 0; i < 2000; ++i) terms.push_back("Word" + std::to_string(i));
  terms.push_back("Term4");
  // Each key is the heard form, the byte 0x1f and the lower-case meant form, here for candidates 8
  // and 9. The hex escape ends before the t because t is not a hex digit; a word starting with a
  // to f would need the literal split there.
  const std::vector<std::string> dismissed = {"term 8\x1fterm8"}, replacements = {"term 9\x1fterm9"};
  size_t kept = 0;
  for (auto _ : state) {
    // Taken inside the loop, so the timed stretch is the one during which another holder of this
    // lock would have to wait.
    std::lock_guard lock(rc::suggestions_lock());
    auto settled = rc::settle_for_write(doc, 1, 1, history, terms, dismissed, replacements);
    kept = (*settled)["candidates"].size();
    benchmark::DoNotOptimize(settled);
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_SettleForWrite)->Unit(benchmark::kMillisecond);

void BM_GetVocabSuggestions(benchmark::State& state) {
  Home home;
  const fs::path data = brindor::core::paths::app_data_dir();
  brindor::dictionary::route::Route route;
  // The clock passed in returns a constant, so the route sees the same time in every run.
  brindor::dictionary::route::open_at_launch(route, data, [] { return int64_t{1'772'366'400'000}; });
  // Adds Term0, Term10 and so on up to Term190 and turns each off. These equal the meant forms of
  // 20 queued candidates, which gives the reply something to filter.
  for (int i = 0; i < 20; ++i) {
    auto added = brindor::dictionary::bodies::dict_add_word(route, "Term" + std::to_string(i * 10));
    // Only a reply that holds a word has an id to turn off; other replies are passed over.
    if (added && added->contains("word")) {
      (void)brindor::dictionary::bodies::dict_set_off(route, (*added)["word"]["id"].get<std::string>(), true);
    }
  }
  // The queue is written once, before timing. The loop then asks for the reply from the route and
  // the data directory alone.
  if (!rc::write_vocab_suggestions_doc(queue(), data)) state.SkipWithError("could not write the queue");
  size_t kept = 0;
  for (auto _ : state) {
    auto reply = rc::vocab_suggestions_reply(route, data);
    kept = reply["candidates"].size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_GetVocabSuggestions)->Unit(benchmark::kMillisecond);

}  // namespace

// A 20,000-row history whose newest rows hold 60,000 characters, read
// before and after the watermark, and a dictionary of 1,000 terms.
std::vector<rc::Row> request_history() {
  // Rows come newest first, from kFirstTs + 20,000 down to kFirstTs + 1. The sentence has 77
  // characters, so four copies, 308 characters, are the first length to reach 300. Every fiftieth
  // row also carries a value in its second field.
  std::vector<rc::Row> rows;
  const std::string sentence = "Deploy the post gres migration to the cube er net ease cluster before lunch. ";
  for (int i = 0; i < kRows; ++i) {
    std::string text;
    while (text.size() < 300) text += sentence;
    rows.push_back({text, i % 50 == 0 ? std::optional<std::string>("Bitwarden") : std::nullopt,
                    kFirstTs + kRows - i});
  }
  return rows;
}

void BM_SelectRequest(benchmark::State& state) {
  const auto rows = request_history();
  rc::CloudState cloud;
  // Rows 0 to 204 are newer than this mark. That is 205 rows of 308 characters, 63,140 in all, and
  // five of them (0, 50, 100, 150 and 200) have the second field set.
  cloud.last_sent_ts = kFirstTs + kRows - 205;  // about 60,000 characters are new
  cloud.read_floor_ts = 0;
  const int64_t now = kFirstTs + kRows + 10;
  size_t fresh = 0;
  for (auto _ : state) {
    auto chosen = rc::select_request(rows, cloud, now, rc::kEarlierWordBudget);
    fresh = chosen.fresh.size();
    benchmark::DoNotOptimize(chosen);
  }
  // The number of rows select_request chose as fresh in the last iteration. A change here means
  // the timings cover a different amount of work.
  state.counters["new_rows"] = static_cast<double>(fresh);
}
BENCHMARK(BM_SelectRequest)->Unit(benchmark::kMillisecond);

// Uses the same history and watermark as BM_SelectRequest, but the selection happens once outside
// the loop. The time covers building the body and also encoding it, because dump runs inside the
// loop.
void BM_BuildBodyWith(benchmark::State& state) {
  const auto rows = request_history();
  rc::CloudState cloud;
  cloud.last_sent_ts = kFirstTs + kRows - 205;
  cloud.read_floor_ts = 0;
  const auto chosen = rc::select_request(rows, cloud, kFirstTs + kRows + 10, rc::kEarlierWordBudget);
  rc::VocabContext context;
  // The vocabulary sent along: 1,000 terms, and 200 rules that each pair a heard form with a meant
  // one.
  for (int i = 0; i < 1000; ++i) context.terms.push_back("Term" + std::to_string(i));
  for (int i = 0; i < 200; ++i) context.rules.push_back({"heard " + std::to_string(i), "Meant" + std::to_string(i)});
  size_t bytes = 0;
  for (auto _ : state) {
    auto built = rc::build_body_with(chosen.fresh, chosen.earlier, context);
    bytes = built.body.dump().size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildBodyWith)->Unit(benchmark::kMillisecond);

void BM_MentionsRiskTerm(benchmark::State& state) {
  // The loop below counts Unicode scalars, not bytes. Letters such as é take two bytes in UTF-8,
  // so the string is longer than 60,000 bytes.
  std::string text;
  const std::string sentence = "Le déploiement de la migration est prévu après le dîner, sans numéro ni clé. ";
  while (brindor::vocab_text::scalar_count(text) < 60'000) text += sentence;
  // Starts as true so that a counter of 0 can only come from a call that found nothing. Such a
  // call cannot have ended early at a match, so keep risk terms out of the sentence.
  bool found = true;
  for (auto _ : state) {
    found = rc::risk::mentions_risk_term(text);
    benchmark::DoNotOptimize(found);
  }
  state.counters["mentions"] = found ? 1 : 0;
}
BENCHMARK(BM_MentionsRiskTerm)->Unit(benchmark::kMillisecond);

// A reply of 100 proposals (60 pairs, 40 terms of two heard forms) over
// 60,000 characters of transcripts (200 rows of 300), grounded and turned
// into rows. `cited` is how many transcripts each proposal cites: 5 is a
// typical reply, 200 the worst (every proposal cites every transcript).
void BM_GroundAndCandidates(benchmark::State& state) {
  namespace g = rc::ground;
  // Must stay at 200 or below: beyond that, evidence would repeat ids within one proposal.
  const auto cited = static_cast<size_t>(state.range(0));
  const std::string sentence = "Deploy the post gres migration to the cube er net ease cluster before lunch. ";
  g::Transcripts transcripts;
  std::vector<rc::Row> rows;
  rc::candidates::IdMap ids;
  for (size_t i = 0; i < 200; ++i) {
    // The number makes each transcript different. The text is plain ASCII, so the resize to 300
    // bytes gives exactly 300 characters and cannot cut one in half.
    std::string text = "Note " + std::to_string(i) + ": ";
    while (text.size() < 300) text += sentence;
    text.resize(300);
    const auto id = rc::new_id(i);
    transcripts.emplace(id, text);
    // Maps the id to the index its row is about to get, so this must run before the push_back.
    // Swapped, each id would point one row too far.
    ids.emplace(id, rows.size());
    rows.push_back({text, std::nullopt, kFirstTs + static_cast<int64_t>(i)});
  }
  // Takes `cited` ids in a row starting at k and wraps at 200. With k = 59, citing 5 gives ids 59
  // to 63; citing 200 gives 59 to 199 and then 0 to 58, each transcript once.
  auto evidence = [&](size_t k) {
    Json list = Json::array();
    for (size_t j = 0; j < cited; ++j) list.push_back(rc::new_id((k + j) % 200));
    return list;
  };
  Json reply = {{"dictionary_pairs", Json::array()}, {"dictionary_terms", Json::array()}};
  // The 60 pairs share one heard and one meant form and differ in evidence and confidence.
  // Confidence goes from 0.50 to 0.99 for k up to 49, then from 0.50 again.
  for (size_t k = 0; k < 60; ++k) {
    reply["dictionary_pairs"].push_back({{"heard", "the cube er net ease cluster"}, {"meant", "the Kubernetes cluster"},
                                         {"confidence", 0.5 + static_cast<double>(k % 50) / 100},
                                         {"evidence_ids", evidence(k)}, {"reason", "term"}});
  }
  // Here the terms are distinct, while all 40 share the same two heard forms, both of which occur
  // in the sentence.
  for (size_t k = 0; k < 40; ++k) {
    reply["dictionary_terms"].push_back({{"term", "Postgres" + std::to_string(k)},
                                         {"heard_forms", {"post gres", "before lunch"}},
                                         {"confidence", 0.7}, {"evidence_ids", evidence(k)}});
  }
  const auto lexicon = rc::words::Lexicon::known({"post", "gres", "cube", "net", "ease", "lunch"});
  const rc::replacement::Dictionary dictionary({"Kubernetes"}, {});
  size_t kept = 0;
  for (auto _ : state) {
    // Grounding feeds its result straight into the candidate rows, and both steps are timed
    // together. The reply, transcripts and id map are only read, so they are built once.
    const auto grounded = g::ground(reply, transcripts, rc::VocabContext{}, lexicon);
    auto out = rc::candidates::candidates_from(grounded, rows, ids, {}, lexicon, rc::candidates::Options{}, dictionary);
    kept = out.rows.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(kept);
}
// 100 proposals make 500 citations in the first case and 20,000 in the second, over the same
// transcripts.
BENCHMARK(BM_GroundAndCandidates)->Arg(5)->Arg(200)->Unit(benchmark::kMillisecond);

// One call's own work: 200 new dictations of 300 characters (60,000) in a
// 2,000-row history, a queue of 30, a reply of 100 proposals each citing 5
// transcripts; the transport and the real-word source answer at once. The
// two parts measured alone are the grounding with its candidate rows and the
// body's one compact encoding.
struct CallBench {
  std::vector<rc::Row> rows;
  rc::CloudState state;
  rc::RunTimes times;
  Json queue;
  Json answer;

  // Twenty days after kFirstTs, which is 1,771,728,000. Row times are counted back from here.
  static constexpr int64_t kNow = kFirstTs + 20 * 86'400;

  CallBench() {
    const std::string sentence = "Deploy the post gres migration to the cube er net ease cluster before lunch. ";
    for (int i = 0; i < 2000; ++i) {
      std::string text = "Note " + std::to_string(i) + ": ";
      while (text.size() < 300) text += sentence;
      text.resize(300);
      // One row a minute, oldest first, unlike request_history. Row 0 is 206,400 seconds before
      // kNow, and row 1999 is one day and one minute before it.
      rows.push_back({text, std::nullopt, kNow - 86'400 - (2000 - i) * 60});
    }
    state.consented_at = "2026-03-01T09:00:00+01:00";
    state.month = "2026-03";
    state.optin_day = "2026-03-01";
    // Row 1799 lies 98,460 seconds before kNow. Rows 1800 to 1999 come after it, 60,000 characters
    // in total. The index depends on the 2,000 rows made above, so change the two together.
    state.last_sent_ts = rows[1799].ts;  // the newest 200 are new
    state.read_floor_ts = state.last_sent_ts;
    times.today = "2026-03-21";
    times.month = times.utc_month = "2026-03";
    times.now_stamp = "2026-03-21T10:00:00+01:00";
    times.now = kNow;
    queue = {{"candidates", Json::array()}, {"schema_version", 3}};
    // The 30 queued words all cite row 1900, which is one of the new rows.
    for (int i = 0; i < 30; ++i) {
      queue["candidates"].push_back({{"heard", "queued " + std::to_string(i)}, {"meant", "Queued" + std::to_string(i)},
                                     {"row_kind", "term"}, {"confidence", 0.5}, {"evidence_ts", {rows[1900].ts}}});
    }
    // Ids are made from positions 0 to 199, one for each of the 200 new rows. Since k stops at 59,
    // the cited ids are 0 to 63 and the modulo does not wrap here.
    auto evidence = [](size_t k) {
      Json list = Json::array();
      for (size_t j = 0; j < 5; ++j) list.push_back(rc::new_id((k + j) % 200));
      return list;
    };
    Json reply = {{"dictionary_pairs", Json::array()}, {"dictionary_terms", Json::array()}};
    for (size_t k = 0; k < 60; ++k) {
      // The number k goes into the meant form, so these 60 pairs differ from one another, unlike
      // those in BM_GroundAndCandidates.
      reply["dictionary_pairs"].push_back({{"heard", "the cube er net ease cluster"},
                                           {"meant", "the Kubernetes" + std::to_string(k) + " cluster"},
                                           {"confidence", 0.5 + static_cast<double>(k % 50) / 100},
                                           {"evidence_ids", evidence(k)}, {"reason", "term"}});
    }
    for (size_t k = 0; k < 40; ++k) {
      reply["dictionary_terms"].push_back({{"term", "Postgres" + std::to_string(k)},
                                           {"heard_forms", {"post gres", "before lunch"}},
                                           {"confidence", 0.7}, {"evidence_ids", evidence(k)}});
    }
    // The proposals sit inside the answer as a JSON string, not as nested objects. Reading them
    // therefore includes a second parse.
    answer = {{"content", {{{"type", "text"}, {"text", reply.dump()}}}},
              {"stop_reason", "end_turn"},
              {"usage", {{"input_tokens", 20000}, {"output_tokens", 4000}}}};
  }

  // Makes a fresh copy of the rows and the queue for each call, because run_once is handed its
  // inputs by move. The method is const, so the fixture stays the same between iterations.
  rc::RunInputs inputs(std::shared_ptr<rc::words::RealWordSource> words) const {
    rc::RunInputs in;
    in.rows = rows;
    in.times = times;
    in.press = true;
    in.queue = queue;
    in.word_source = std::move(words);
    return in;
  }
};

// Answers each send with status 200 and the prepared answer, whatever is passed in. It keeps a
// reference, so the Json must outlive it; BM_RunOnce gets this by declaring the fixture first.
class AtOnce final : public rc::Transport {
 public:
  explicit AtOnce(const Json& answer) : answer_(answer) {}
  rc::CallResult send(std::string_view, std::string_view, bool) override { return rc::CallReply{200, answer_}; }

 private:
  const Json& answer_;
};

// Ignores the words asked about and returns Lexicon::unavailable(). BM_RunOnceGround uses the same
// lexicon, so the part and the whole call are measured under the same condition.
class EveryWordReal final : public rc::words::RealWordSource {
 public:
  rc::words::Lexicon lookup(std::vector<std::string>) override { return rc::words::Lexicon::unavailable(); }
};

void BM_RunOnce(benchmark::State& state) {
  const CallBench bench;
  AtOnce transport(bench.answer);
  const auto words = std::make_shared<EveryWordReal>();
  // Drops the state it is given and returns a default result, so no disk write is counted in the
  // call.
  const rc::PersistFn persist = [](const rc::CloudState&, std::string_view) { return rc::PersistResult{}; };
  size_t queued = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto in = bench.inputs(words);  // the driver's copy of the history is not the call's work
    state.ResumeTiming();
    // The starting state comes from the const fixture, and what the call would save is dropped by
    // persist. The 200 rows are therefore new again in each iteration.
    auto out = rc::run_once(bench.state, std::move(in), transport, "", persist);
    // A run may end without a document; the counter then shows 0.
    queued = out.document ? (*out.document)["candidates"].size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["queued"] = static_cast<double>(queued);
}
BENCHMARK(BM_RunOnce)->Unit(benchmark::kMillisecond);

// Repeats the steps that lead up to grounding, selection, body and reply parsing, once and
// untimed. The loop then measures only the grounding and the candidate rows on the data that
// BM_RunOnce uses.
void BM_RunOnceGround(benchmark::State& state) {
  const CallBench bench;
  const auto chosen = rc::select_request(bench.rows, bench.state, bench.times.now, rc::kEarlierWordBudget);
  const auto request = rc::build_body_with(chosen.fresh, chosen.earlier, rc::VocabContext{});
  const auto reply = *rc::reply_object(bench.answer);
  const auto lexicon = rc::words::Lexicon::unavailable();
  std::vector<rc::Row> sent = chosen.fresh;
  rc::candidates::IdMap ids;
  // Ids come from positions in the fresh rows, the same numbering the fixture's evidence uses.
  // Reordering `sent` without rebuilding this map would tie proposals to the wrong rows.
  for (size_t i = 0; i < sent.size(); ++i) ids.emplace(rc::new_id(i), i);
  const rc::replacement::Dictionary dictionary({}, {});
  size_t kept = 0;
  for (auto _ : state) {
    const auto grounded = rc::ground::ground(reply, request.transcripts, rc::VocabContext{}, lexicon);
    auto out = rc::candidates::candidates_from(grounded, sent, ids, {}, lexicon, rc::candidates::Options{}, dictionary);
    kept = out.rows.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(kept);
}
BENCHMARK(BM_RunOnceGround)->Unit(benchmark::kMillisecond);

// Times dump alone: the body is built once, and each iteration encodes the same const object.
void BM_RunOnceEncode(benchmark::State& state) {
  const CallBench bench;
  const auto chosen = rc::select_request(bench.rows, bench.state, bench.times.now, rc::kEarlierWordBudget);
  const auto request = rc::build_body_with(chosen.fresh, chosen.earlier, rc::VocabContext{});
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = request.body.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RunOnceEncode)->Unit(benchmark::kMillisecond);

namespace {

// The review benchmarks: a database route holding 10,000 words.
constexpr int kDictionaryWords = 10'000;
constexpr int kReviewQueue = 500;
// Must not exceed kReviewQueue, because first_refs and the slice in BM_AcceptRivozuv50 take this
// many candidates without checking the length.
constexpr int kAccepted = 50;

// Throws the counts and events away, so recording them adds nothing to the review's time.
class NoStats final : public rc::review::ReviewStats {
 public:
  void record_rivozuv_counts(std::vector<rc::Count>, std::optional<std::string>) override {}
  void vocabulary_counts(uint32_t, uint32_t) override {}
  void run_event(const rc::review::RunEvent&) override {}
  void profile_present(bool) override {}
};

// Inserts all the words inside one act call. The first insert that fails ends the loop and its
// error becomes the result, which the caller sees as false.
bool fill_words(brindor::dictionary::Dictionary& dict) {
  namespace rows = brindor::dictionary::rows;
  auto filled = dict.act([&](brindor::dictionary::sqlite::Connection& c,
                             int64_t now) -> std::expected<void, brindor::dictionary::Error> {
    for (int i = 0; i < kDictionaryWords; ++i) {
      auto id = rows::insert_word(c, "Lexeme" + std::to_string(i), std::nullopt, i, now, rows::OriginSource::Typed);
      if (!id) return std::unexpected(id.error());
    }
    return {};
  });
  return filled.has_value();
}

// Corrections with words no earlier round used, so every round adds its 50.
Json review_queue(int round) {
  Json candidates = Json::array();
  for (int i = 0; i < kReviewQueue; ++i) {
    // The x keeps round and index apart: round 1, index 23 gives 1x23 and round 12, index 3 gives
    // 12x3. Without it both would be 123 and a later round would repeat an earlier word.
    const std::string n = std::to_string(round) + "x" + std::to_string(i);
    candidates.push_back({{"heard", "heard " + n},
                          {"meant", "Meant" + n},
                          {"row_kind", "replacement"},
                          {"confidence", 0.5},
                          {"evidence_ts", {kFirstTs + i}}});
  }
  return {{"candidates", candidates}, {"schema_version", 3}};
}

// Names the first 50 candidates by their heard and meant forms. The strings are copied out, so the
// references do not depend on the queue staying alive.
std::vector<rc::review::SuggestionRef> first_refs(const Json& queue) {
  std::vector<rc::review::SuggestionRef> refs;
  for (size_t i = 0; i < kAccepted; ++i) {
    const Json& c = queue["candidates"][i];
    refs.push_back({c["heard"].get<std::string>(), c["meant"].get<std::string>()});
  }
  return refs;
}

// Member order matters. Home is built first, so HOME is set before `data` is worked out and the
// route is opened. It is also destroyed last, after the route has gone, and only then deletes the
// directory.
struct ReviewBench {
  Home home;
  fs::path data = brindor::core::paths::app_data_dir();
  brindor::dictionary::route::Route route;
  NoStats stats;
  ReviewBench() { brindor::dictionary::route::open_at_launch(route, data, [] { return int64_t{1'772'366'400'000}; }); }
  // Fills the dictionary on each call, so call it once per fixture. It returns false when the
  // route has no database, without trying to insert.
  bool ready() { return route.database() && fill_words(*route.database()); }
  // The callback reports success at once, so it adds no work of its own to the review.
  rc::review::ReviewEnv env() {
    return rc::review::ReviewEnv{data, route, stats, [] { return std::expected<void, std::string>{}; }, "2026-03-01"};
  }
};

// The whole review on the calling thread, as the row runs it on the main thread.
void BM_ReviewAccept50Of500(benchmark::State& state) {
  ReviewBench b;
  if (!b.ready()) {
    state.SkipWithError("could not fill the dictionary");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The queue for the round is made and written to disk with the clock stopped. The review then
    // finds a full queue of 500 each time, not what the previous round left.
    const Json queue = review_queue(round++);
    const auto refs = first_refs(queue);
    const bool written = rc::write_vocab_suggestions_doc(queue, b.data);
    state.ResumeTiming();
    if (!written) {
      state.SkipWithError("could not write the queue");
      break;
    }
    auto done = rc::review::resolve_rivozuv_suggestions(b.env(), refs, true);
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
}
// The count is fixed because the dictionary grows with each round. Twenty rounds of 50 take it
// from 10,000 to 11,000 words; a count chosen by the library would vary that size between runs.
BENCHMARK(BM_ReviewAccept50Of500)->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(20));

// The dictionary's write cycle alone for the same 50 accepts.
void BM_AcceptRivozuv50(benchmark::State& state) {
  ReviewBench b;
  if (!b.ready()) {
    state.SkipWithError("could not fill the dictionary");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Json queue = review_queue(round++);
    // The same first 50 candidates that first_refs names, passed as whole objects. No queue
    // document is written here, so the difference from the review's time is the work around the
    // dictionary.
    const std::vector<Json> rows(queue["candidates"].begin(), queue["candidates"].begin() + kAccepted);
    state.ResumeTiming();
    // The database is used without a check because ready() has already returned false if there is
    // none.
    if (!b.route.database()->accept_rivozuv(rows)) {
      state.SkipWithError("accept failed");
      break;
    }
  }
}
BENCHMARK(BM_AcceptRivozuv50)->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(20));

// A page's accepted list of the given length against an empty queue: what the
// key set costs before any candidate is read (once quadratic in the list).
void BM_ResolveAcceptedList(benchmark::State& state) {
  // ready() is not called and no queue is written, so this runs in a new home without the 10,000
  // added words.
  ReviewBench b;
  std::vector<rc::review::AcceptedVocabSuggestion> accepted;
  for (int64_t i = 0; i < state.range(0); ++i) {
    accepted.emplace_back(rc::review::AcceptedPair{fmt::format("heard {}", i), fmt::format("meant {}", i)});
  }
  for (auto _ : state) {
    auto done = rc::review::resolve_vocab_suggestions(b.env(), accepted);
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
}
// The second list is ten times the first. Linear cost shows as about ten times the time, quadratic
// cost as about a hundred.
BENCHMARK(BM_ResolveAcceptedList)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
