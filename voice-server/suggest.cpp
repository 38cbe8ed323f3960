/*
 * Scans transcripts word by word for spellings that look like names and replies with them as
 * candidate terms. Each word is stripped of edge punctuation, judged by reason_for() and reduced
 * by key_of() to a key, which is used both to skip terms the caller already has and to merge
 * repeats. The first sighting fixes a candidate's spelling, reason and context; later ones only
 * add timestamps.
 */
#include "voice-server/suggest.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "util/json.h"
#include "util/time.h"
#include "voice-server/vocab.h"

namespace brindor::voice_server {

using nlohmann::json;

namespace {

constexpr std::string_view kModel = "voice-server-heuristic";
constexpr std::string_view kEngineKind = "heuristic";
constexpr int kSchemaVersion = 3;
constexpr size_t kContextChars = 80;
constexpr size_t kMaxCandidates = 50;

bool ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Drops ASCII punctuation at both ends, so "(iPhone)," becomes "iPhone". Bytes from 0x80 up are
// kept, since they belong to UTF-8 sequences that must not be cut. A word of punctuation alone
// becomes empty.
std::string strip_edges(const std::string& word) {
  size_t a = 0, b = word.size();
  while (a < b && !ascii_alnum(word[a]) && static_cast<unsigned char>(word[a]) < 0x80) ++a;
  while (b > a && !ascii_alnum(word[b - 1]) && static_cast<unsigned char>(word[b - 1]) < 0x80) --b;
  return word.substr(a, b - a);
}

// Why a word looks like a name to teach, or nullopt.
std::optional<std::string> reason_for(const std::string& w) {
  // Also makes begin() + 1 below valid, which it would not be for an empty word.
  if (w.size() < 2) return std::nullopt;
  const bool has_digit = std::any_of(w.begin(), w.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  const bool has_alpha = std::any_of(w.begin(), w.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
  const bool all_upper = has_alpha && std::none_of(w.begin(), w.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
  const bool inner_capital = std::any_of(w.begin() + 1, w.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
  // The order decides the reason given: "Q3" also counts as all capitals but is reported as mixed,
  // and "NASA" also has inner capitals but is reported as capitals. "Paris" and "2024" match no
  // test.
  if (has_alpha && has_digit) return "mixes letters and digits";
  if (all_upper && w.size() >= 2 && w != "I") return "written in capitals";
  if (inner_capital) return "has a capital inside the word";
  return std::nullopt;
}

// Takes up to 40 bytes on each side of the word's start: at 100 in a text of 300 bytes, that is
// bytes 60 to 139. The ends then move outwards off UTF-8 continuation bytes, because a split
// sequence would make the json library's dump() throw by default.
std::string context_around(const std::string& text, size_t at) {
  const size_t half = kContextChars / 2;
  size_t start = at > half ? at - half : 0;
  size_t end = std::min(text.size(), at + half);
  // Keep whole UTF-8 sequences.
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return text.substr(start, end - start);
}

// Joins the words with single spaces, so that spacing does not tell two terms apart: "  a   b "
// gives "a b".
std::string key_of(std::string_view term) {
  std::istringstream in(lower_text(term));
  std::string w, out;
  while (in >> w) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::expected<json, std::string> suggest_vocabulary(const json& body) {
  if (!body.is_object()) return std::unexpected(std::string("body must be an object"));
  auto transcripts = body.find("transcripts");
  if (transcripts == body.end() || !transcripts->is_array()) return std::unexpected(std::string("transcripts must be a list"));

  std::set<std::string> existing;
  // Optional input: a value that is not a list, or an entry that is not a string, is ignored
  // without an error.
  if (auto it = body.find("existing_terms"); it != body.end() && it->is_array()) {
    for (const auto& t : *it) {
      if (t.is_string()) existing.insert(key_of(t.get<std::string>()));
    }
  }

  struct Found {
    std::string term;
    std::string why;
    std::vector<int64_t> evidence_ts;
    std::string context;
  };
  std::map<std::string, Found> found;  // by key, first spelling wins
  // The map iterates by key, so this list keeps the order of first sighting for the reply.
  std::vector<std::string> order;
  for (const auto& row : *transcripts) {
    // A row that is neither a string nor an object leaves the text empty and adds nothing.
    std::string text;
    std::optional<int64_t> ts;
    if (row.is_string()) {
      text = row.get<std::string>();
    } else if (row.is_object()) {
      text = util::get_string(row, "text").value_or("");
      ts = util::get_int(row, "ts");
    }
    size_t at = 0;
    while (at < text.size()) {
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      const size_t start = at;
      while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
      const std::string word = strip_edges(text.substr(start, at - start));
      auto why = word.empty() ? std::nullopt : reason_for(word);
      if (!why) continue;
      const std::string key = key_of(word);
      if (existing.contains(key)) continue;
      // An existing entry is left untouched, and the word is still its next piece of evidence
      // below.
      auto [it, fresh] = found.try_emplace(key, Found{word, *why, {}, context_around(text, start)});
      if (fresh) order.push_back(key);
      // A term seen twice in one transcript records that timestamp once. Without a timestamp the
      // term is still proposed, with no evidence added.
      if (ts && std::find(it->second.evidence_ts.begin(), it->second.evidence_ts.end(), *ts) == it->second.evidence_ts.end()) {
        it->second.evidence_ts.push_back(*ts);
      }
    }
  }

  json candidates = json::array();
  for (const auto& key : order) {
    // Terms seen first win: of 60 found, the first 50 are returned, and the summary says 50. Its
    // transcript count covers every row, even those without usable text.
    if (candidates.size() >= kMaxCandidates) break;
    const Found& f = found.at(key);
    candidates.push_back({{"term", f.term},
                          {"meant", f.term},
                          {"heard", f.term},
                          {"kind", "term"},
                          {"row_kind", "term"},
                          {"why", f.why},
                          {"evidence_ts", f.evidence_ts},
                          {"context", f.context},
                          {"source_model", kModel}});
  }
  return json{{"candidates", candidates},
              {"summary", fmt::format("{} candidate terms from {} transcripts", candidates.size(), transcripts->size())},
              {"model", kModel},
              {"generated_at", util::log_time(std::chrono::system_clock::now())},
              {"schema_version", kSchemaVersion},
              {"engine_kind", kEngineKind}};
}

}  // namespace brindor::voice_server
