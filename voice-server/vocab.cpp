/*
 * Rewrites transcripts with the user's dictionary and the enabled built-in packs, recording each
 * change. VocabStore::current compares the dictionary file's stamp with the last one loaded and,
 * when it differs, has load parse the file through Vocabulary::from_json and build a Rewriter from
 * the result. Rewriter files its rules under their lower-cased first word, and apply walks the
 * transcript once, taking the first rule that fits at each word. Snapshots are handed out as
 * shared pointers to const, so a caller keeps a consistent one while a later call replaces it.
 */
#include "voice-server/vocab.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::voice_server {

namespace {

constexpr std::string_view kLog = "brindor::voice_server";


// The words are views into text, which must outlive them. Only ASCII whitespace separates, so
// punctuation stays attached: "monday," is one word and doesn't match a rule for "monday".
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && util::is_ascii_space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !util::is_ascii_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::string trim(std::string_view s) { return std::string(util::trim_ascii(s)); }

// The caller guarantees that from + count stays within words; nothing is checked here.
std::string join(const std::vector<std::string_view>& words, size_t from, size_t count) {
  std::string out;
  for (size_t k = 0; k < count; ++k) {
    if (k) out += ' ';
    out += words[from + k];
  }
  return out;
}

}  // namespace

// Unset fields are left out instead of written as null. A correction that deletes its words has an
// empty "to" and no "start" or "end".
nlohmann::ordered_json correction_json(const Correction& c) {
  nlohmann::ordered_json j;
  j["term"] = c.term;
  j["kind"] = c.kind;
  if (c.from) j["from"] = *c.from;
  if (c.to) j["to"] = *c.to;
  if (c.start) j["start"] = *c.start;
  if (c.end) j["end"] = *c.end;
  return j;
}

// Counts from lead bytes and expects valid UTF-8. "né" is three bytes but 2 units, as the second
// byte of é is skipped; an emoji of four bytes counts 2.
uint64_t utf16_length(std::string_view utf8) {
  uint64_t units = 0;
  for (char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    units += b >= 0xF0 ? 2 : 1;        // four-byte sequences become a surrogate pair
  }
  return units;
}

std::string lower_text(std::string_view utf8) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(utf8);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  std::string out;
  // The root locale keeps the result independent of the host's language, such as Turkish with its
  // dotless i. Rule phrases and transcript words both pass through this function, so they compare
  // equal.
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Tolerates bad input: a part of the wrong type is skipped and the others still load. A body that
// is not an object gives a default Vocabulary.
Vocabulary Vocabulary::from_json(const nlohmann::json& body) {
  Vocabulary v;
  if (!body.is_object()) return v;
  if (auto g = util::get_int(body, "generation")) v.generation = *g;

  if (auto it = body.find("global_terms"); it != body.end() && it->is_array()) {
    const bool all_strings = std::all_of(it->begin(), it->end(), [](const auto& e) { return e.is_string(); });
    // One entry that is not a string discards the whole term list, whereas replacements and
    // snippets lose just the faulty entry.
    if (all_strings) {
      for (const auto& e : *it) {
        std::string term = trim(e.get<std::string>());
        if (!term.empty()) v.terms.push_back(std::move(term));
      }
    }
  }
  if (auto it = body.find("replacements"); it != body.end() && it->is_object()) {
    for (const auto& [heard, written] : it->items()) {
      if (written.is_string()) v.replacements.emplace_back(heard, written.get<std::string>());
    }
  }
  if (auto it = body.find("snippets"); it != body.end()) {
    if (it->is_array()) {
      for (const auto& e : *it) {
        if (!e.is_object()) continue;
        auto trigger = util::get_string(e, "trigger");
        auto expansion = util::get_string(e, "expansion");
        if (!trigger || !expansion) continue;
        v.snippets.push_back({*trigger, *expansion, util::get_string(e, "label").value_or("")});
      }
    } else if (it->is_object()) {
      // The object form maps trigger to expansion and has no label, so the rule is later named by
      // its trigger.
      for (const auto& [trigger, expansion] : it->items()) {
        if (expansion.is_string()) v.snippets.push_back({trigger, expansion.get<std::string>(), ""});
      }
    }
  }
  return v;
}

const std::vector<VocabPack>& builtin_packs() {
  // Built once on first use, so the returned reference stays valid. The calendar list leaves out
  // May, so that pack doesn't touch the word "may".
  static const std::vector<VocabPack> packs = {
      {"calendar", "Calendar", "Capitalises the days of the week and the months.",
       {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday", "January", "February", "March",
        "April", "June", "July", "August", "September", "October", "November", "December"}},
      {"tech", "Technology", "Writes common product and technology names the way their makers do.",
       {"Google", "Microsoft", "Amazon", "Linux", "Android", "Python", "Java", "Internet", "Bluetooth", "Netflix",
        "Facebook"}},
  };
  return packs;
}

Rewriter::Rewriter(const Vocabulary& vocab, const std::vector<std::string>& pack_terms) {
  for (const auto& s : vocab.snippets) {
    add(s.trigger, Kind::Snippet, s.expansion, trim(s.label).empty() ? trim(s.trigger) : trim(s.label));
  }
  for (const auto& [heard, written] : vocab.replacements) {
    // A correction that deletes a word is named by what it deletes.
    add(heard, Kind::Replacement, written, trim(written).empty() ? heard : written);
  }
  for (const auto& term : vocab.terms) add(term, Kind::Casing, term, term);
  // Pack terms come after the dictionary's, so when both hold the same phrase, the user's spelling
  // is kept by add.
  for (const auto& term : pack_terms) add(term, Kind::Casing, term, term);
  for (auto& [first, rules] : by_first_word_) {
    // apply takes the first match, so this order is the priority: "new york city" is tried before
    // "new york", and for equal lengths the lower Kind value goes first. Rules equal in both have
    // different phrases and can't match at the same place.
    std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) {
      if (a.words.size() != b.words.size()) return a.words.size() > b.words.size();
      return a.kind < b.kind;
    });
  }
}

void Rewriter::add(std::string_view phrase, Kind kind, std::string output, std::string term) {
  const std::string lowered = lower_text(phrase);
  const auto words = split_words(lowered);
  // A phrase without words could never match, and a rule with a blank term would leave its
  // corrections unnamed.
  if (words.empty() || trim(term).empty()) return;
  auto& rules = by_first_word_[std::string(words.front())];
  std::vector<std::string> key(words.begin(), words.end());
  // The first rule of a kind for a phrase wins, as the dictionary lists them.
  for (const auto& r : rules) {
    if (r.kind == kind && r.words == key) return;
  }
  rules.push_back(Rule{std::move(key), kind, std::move(output), trim(term)});
  ++rule_count_;
}

Rewritten Rewriter::apply(std::string_view transcript) const {
  const auto words = split_words(transcript);
  std::vector<std::string> lowered;
  lowered.reserve(words.size());
  for (auto w : words) lowered.push_back(lower_text(w));

  Rewritten out;
  uint64_t offset = 0;  // UTF-16 length of out.text
  auto append = [&](std::string_view piece) {
    // Returning before the space is added keeps a deleted phrase from leaving a double space.
    if (piece.empty()) return;
    if (!out.text.empty()) {
      out.text += ' ';
      offset += 1;
    }
    out.text += piece;
    offset += utf16_length(piece);
  };

  size_t i = 0;
  while (i < words.size()) {
    const Rule* match = nullptr;
    if (auto it = by_first_word_.find(lowered[i]); it != by_first_word_.end()) {
      for (const Rule& r : it->second) {
        // A rule longer than the remaining words is passed over, not the end of the search, since
        // shorter ones follow it.
        if (i + r.words.size() > words.size()) continue;
        if (std::equal(r.words.begin(), r.words.end(), lowered.begin() + static_cast<ptrdiff_t>(i))) {
          match = &r;
          break;
        }
      }
    }
    if (!match) {
      append(words[i]);
      ++i;
      continue;
    }
    const std::string heard = join(words, i, match->words.size());
    // Moves past all matched words. The output is not scanned again, so one rule's result can't
    // trigger another.
    i += match->words.size();
    // Text already written as the rule wants is kept and yields no correction.
    if (heard == match->output) {
      append(heard);
      continue;
    }
    Correction c;
    c.term = match->term;
    switch (match->kind) {
      case Kind::Snippet: c.kind = "snippet"; break;
      // A replacement that changes nothing but letter case, such as "github" to "GitHub", is
      // reported as casing.
      case Kind::Replacement: c.kind = lower_text(heard) == lower_text(match->output) ? "casing" : "replacement"; break;
      case Kind::Casing: c.kind = "casing"; break;
    }
    c.from = heard;
    c.to = match->output;
    append(match->output);
    if (!match->output.empty()) {
      // append has already moved offset past the output, so the start is found by counting back.
      // With "see you monday", offset goes from 7 to 14 and the correction spans 8 to 14, the
      // space excluded.
      c.end = offset;
      c.start = offset - utf16_length(match->output);
    }
    out.corrections.push_back(std::move(c));
  }
  return out;
}

VocabStore::VocabStore(std::optional<std::filesystem::path> path, std::vector<std::string> enabled_packs)
    : path_(std::move(path)), enabled_packs_(std::move(enabled_packs)) {
  // Terms are gathered once, in the order of builtin_packs; an enabled id that matches no pack has
  // no effect.
  for (const auto& pack : builtin_packs()) {
    if (pack_enabled(pack.id)) pack_terms_.insert(pack_terms_.end(), pack.terms.begin(), pack.terms.end());
  }
}

bool VocabStore::pack_enabled(std::string_view id) const {
  return std::find(enabled_packs_.begin(), enabled_packs_.end(), id) != enabled_packs_.end();
}

VocabStore::Stamp VocabStore::stamp_now() const {
  struct stat st {};
  // No path and a failed stat give the same default stamp, so a file that disappears counts as a
  // change.
  if (!path_ || ::stat(path_->c_str(), &st) != 0) return Stamp{};
  return Stamp{true, static_cast<uintmax_t>(st.st_size),
               static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::shared_ptr<const VocabStore::Snapshot> VocabStore::load(const Stamp& stamp) const {
  auto snap = std::make_shared<Snapshot>();
  if (stamp.exists) {
    std::ifstream in(*path_, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    auto body = util::parse_lenient(ss.str());
    // An unreadable or malformed file leaves the vocabulary empty, but the rewriter is still built
    // below and the pack terms keep working.
    if (!in || !body || !body->is_object()) {
      util::log::warn(kLog, "vocab: {} is not a dictionary snapshot; applying none", path_->string());
    } else {
      snap->vocab = Vocabulary::from_json(*body);
    }
  }
  snap->rewriter = Rewriter(snap->vocab, pack_terms_);
  util::log::info(kLog, "vocab: generation {} loaded ({} terms, {} corrections, {} snippets)", snap->vocab.generation,
                  snap->vocab.terms.size(), snap->vocab.replacements.size(), snap->vocab.snippets.size());
  return snap;
}

std::shared_ptr<const VocabStore::Snapshot> VocabStore::current() {
  // The stamp is taken before the file is read. A write landing in between leaves the stored stamp
  // behind the file, so the next call loads again.
  const Stamp now = stamp_now();
  std::lock_guard lock(mu_);
  // The first call loads because stamp_ is empty. The lock is held through the load, so concurrent
  // callers wait for it. A bad file is stamped too and isn't parsed again until it changes.
  if (!stamp_ || *stamp_ != now) {
    snapshot_ = load(now);
    stamp_ = now;
  }
  return snapshot_;
}

}  // namespace brindor::voice_server
